/*
 * Copies the helper program into a bundle, runs it once and reads the record file to which each
 * start adds a line. The second line comes from the restarted image, so comparing both shows which
 * executable, arguments and bundle content the restart used.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support.hpp"

using namespace updater_test;
using E = Entry;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Restart, ReExecutesTheInstalledExecutable) {
  const std::string helper = read_text(LUMORA_RESTART_HELPER);
  struct Case {
    const char* name;
    bool swap;  // install an update over the bundle before restarting
  } cases[] = {{"same bundle", false}, {"after the bundle was swapped", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place("restart");
    fs::path bundle = place.path / "app";
    fs::path exe = bundle / "bin/lumora";
    write_text(exe, helper);
    // write_text creates files without execute permission, and the helper couldn't be started.
    fs::permissions(exe, fs::perms::owner_all);
    write_text(bundle / "share/marker", "1");
    fs::path record = place.path / "record.txt";
    fs::path archive = place.path / "update.tar.gz";
    write_text(archive, make_tar_gz({{E::File, "bin/lumora", helper, 0755},
                                     {E::File, "share/marker", "2"}}));

    std::vector<std::string> args = {exe.string(), record.string()};
    if (c.swap) args.push_back(archive.string());
    EXPECT_EQ(run(args), 0);

    std::string joined = record.string() + (c.swap ? "," + archive.string() : "");
    auto got = lines(read_text(record));
    // One line would mean that the restart never happened, three that it happened again.
    ASSERT_EQ(got.size(), 2u) << read_text(record);
    EXPECT_EQ(got[0], "exe=" + exe.string() + " args=" + joined + " marker=1");
    // The first start has no LEAK_FD in its environment, so only the second line reports on the
    // descriptor.
    EXPECT_EQ(got[1], "exe=" + exe.string() + " args=" + joined +
                          " marker=" + (c.swap ? "2" : "1") + " fd=closed");
  }
}

}  // namespace
