/*
 * Checks that directories are created for, or narrowed to, their owner, using real file modes in a
 * new temporary tree for each test. SetUp makes the tree and clears the umask, and TearDown undoes
 * both. prepare_data_dir yields either a path or an error text, while make_private_directory
 * returns 0 or an errno value.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <variant>

namespace fs = std::filesystem;

namespace lumora {
namespace {

class PrivateDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumora-files-XXXXXX";
    // mkdtemp replaces the X characters in place, so the buffer must be writable and is read only
    // after the call.
    ASSERT_TRUE(::mkdtemp(tmpl));
    root = tmpl;
    // The usual umask would hide a directory made with 0777.
    old_mask = ::umask(0);
  }
  void TearDown() override {
    ::umask(old_mask);
    fs::remove_all(root);
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  fs::path root;
  mode_t old_mask = 022;
};

TEST_F(PrivateDirectory, CreatedOrNarrowedToItsUser) {
  struct Case {
    const char* name;
    int existing;  // mode of a directory already there, or -1 for none
    unsigned expected;
  };
  // Group and other bits go, and the rest stays: 0755 becomes 0700, 0500 is not widened, and 01777
  // keeps its sticky bit as 01700.
  const Case cases[] = {
      {"missing", -1, 0700},    {"wide", 0755, 0700},     {"open", 0777, 0700},
      {"group", 0750, 0700},    {"search", 0711, 0700},   {"private", 0700, 0700},
      {"narrower", 0500, 0500}, {"sticky", 01777, 01700},
  };
  for (const auto& c : cases) {
    fs::path dir = root / c.name / "app.lumora.desktop";
    if (c.existing >= 0) {
      fs::create_directories(dir);
      ASSERT_EQ(::chmod(dir.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    auto r = prepare_data_dir(dir);
    ASSERT_TRUE(std::holds_alternative<fs::path>(r)) << c.name << ": " << std::get<std::string>(r);
    EXPECT_EQ(mode_of(dir), c.expected) << c.name;
    // A child needs write permission on its parent, so the 0500 case skips this step.
    if (c.expected & 0200) {
      EXPECT_EQ(make_private_directory(dir / "webview"), 0) << c.name;
      EXPECT_EQ(mode_of(dir / "webview"), 0700u) << c.name;
    }
    ::chmod(dir.c_str(), 0700);
  }
}

TEST_F(PrivateDirectory, SomethingElseInTheWay) {
  std::ofstream(root / "file") << "x";
  auto r = prepare_data_dir(root / "file");
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r).rfind("mkdir \"", 0), 0u) << std::get<std::string>(r);
  EXPECT_EQ(make_private_directory(root / "file" / "below"), ENOTDIR);
  EXPECT_EQ(std::get<std::string>(prepare_data_dir(std::nullopt)), "no platform data dir");
}

}  // namespace
}  // namespace lumora
