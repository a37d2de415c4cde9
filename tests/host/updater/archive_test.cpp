/*
 * Checks extract_tar_gz by the files it leaves on disk: what a good bundle turns into, which
 * entries are refused, and where the size bound lies. Archives are built in memory as strings, by
 * make_tar_gz for explicit entries and by zero_bomb for huge contents, and passed on through
 * bytes_of. Each extraction works in its own TempDir, so leftovers of a refused archive can't
 * reach the next case. A refusal is an ArchiveRefused, and where the reason matters its text is
 * compared too.
 */
#include "plugins/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.hpp"

using namespace lumora::plugins;
using namespace updater_test;
using E = Entry;

namespace {

// A view without a copy: the string has to outlive it. A temporary passed inside a call lives
// until the full expression ends, which is long enough for extract_tar_gz.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Archive, UnpacksABundle) {
  TempDir dir("archive");
  fs::path target = dir.path / "target";
  fs::create_directory(target);
  // The "./" entry names the target itself and adds nothing to the tree. The link share/doc/up
  // climbs two levels with ../../bin, from share/doc to the top of the bundle, and is accepted
  // because it ends inside it.
  std::string tgz = make_tar_gz({
      {E::Dir, "./", "", 0755},
      {E::Dir, "bin", "", 0755},
      {E::File, "bin/lumora", "#!/bin/sh\n", 04755},
      {E::File, "share/doc/readme.txt", "hello", 0644},  // parent made on demand
      {E::Symlink, "share/readme", "doc/readme.txt"},
      {E::Symlink, "share/doc/up", "../../bin"},
      {E::Hardlink, "share/copy.txt", "share/doc/readme.txt"},
      {E::File, "share/twice", "first", 0644},
      {E::File, "share/twice", "second", 0644},
  });
  extract_tar_gz(bytes_of(tgz), target);

  // share and share/doc had no entries of their own; they appear because files below them needed
  // them.
  EXPECT_EQ(tree(target),
            (std::vector<std::string>{"bin", "bin/lumora", "share", "share/copy.txt", "share/doc",
                                      "share/doc/readme.txt", "share/doc/up", "share/readme",
                                      "share/twice"}));
  struct stat st;
  ASSERT_EQ(::stat((target / "bin/lumora").c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits in the comparison: 04755 went in, and a surviving
  // 04000 would show here.
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-id bits are dropped";
  EXPECT_EQ(read_text(target / "share/readme"), "hello");
  EXPECT_EQ(read_text(target / "share/copy.txt"), "hello");
  // A later entry of the same path replaces the earlier file.
  EXPECT_EQ(read_text(target / "share/twice"), "second");
  // Goes through the directory link share/doc/up into bin, which shows that the link resolves
  // where it should.
  EXPECT_TRUE(fs::is_regular_file(target / "share/doc/up/lumora"));
}

TEST(Archive, RefusesEntriesThatLeaveTheTarget) {
  // The chains can't be judged by path text alone. With d/b linking to "..", d/b is the target
  // itself, so "d/b/.." is the directory above it, although the text reads as d. In the later-link
  // case "d/b/../.." is harmless when a is written, and leaves the bundle once d/b becomes a link.
  struct Case {
    const char* name;
    std::vector<Entry> entries;  // "@" in a path or link stands for the sandbox
    const char* error;
  } cases[] = {
      {"parent step", {{E::File, "../x", "evil"}}, "parent directory step"},
      {"inner parent step", {{E::File, "bin/../../x", "evil"}}, "parent directory step"},
      {"absolute path", {{E::File, "@/x", "evil"}}, "absolute path"},
      {"absolute link", {{E::Symlink, "bin", "@"}, {E::File, "bin/x", "evil"}}, "absolute path"},
      {"link climbing out",
       {{E::Symlink, "up", "../"}, {E::File, "up/x", "evil"}},
       "leaves the bundle"},
      {"deep link climbing out", {{E::Symlink, "a/b/up", "../../.."}}, "leaves the bundle"},
      {"chain of links climbing out",
       {{E::Symlink, "d/b", ".."}, {E::Symlink, "a", "d/b/.."}},
       "leaves the bundle"},
      {"chain through a later link",
       {{E::Symlink, "a", "d/b/../.."}, {E::Symlink, "d/b", ".."}},
       "leaves the bundle"},
      {"writing through an inner link",
       {{E::Symlink, "l", "sub"}, {E::File, "l/x", "evil"}},
       "passes through a link"},
      {"hard link outside", {{E::Hardlink, "h", "../x"}}, "parent directory step"},
      {"hard link absolute", {{E::Hardlink, "h", "@/x"}}, "absolute path"},
      {"hard link to a link", {{E::Symlink, "l", "sub"}, {E::Hardlink, "h", "l"}}, "hard link"},
      {"pipe", {{E::Fifo, "p", ""}}, "device, pipe"},
  };
  // Not const, because the "@" marks are replaced inside the entries.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir sandbox("sandbox");
    fs::path target = sandbox.path / "target";
    fs::create_directory(target);
    // The file most of the escaping entries aim at. Its content shows afterwards whether one of
    // them got through.
    write_text(sandbox.path / "x", "original");
    for (auto& e : c.entries) {
      // data is looked at as well because it holds the target of a link; plain file contents in
      // these cases don't start with "@".
      for (std::string* s : {&e.path, &e.data})
        if (s->starts_with("@")) *s = sandbox.path.string() + s->substr(1);
    }
    try {
      extract_tar_gz(bytes_of(make_tar_gz(c.entries)), target);
      // Reached only when nothing was thrown. An exception of another type leaves the test and
      // fails it too.
      ADD_FAILURE() << "unpacked";
    } catch (const ArchiveRefused& e) {
      // Matches part of the message, so a case passes only if it was refused for the expected
      // reason.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    // Nothing beside the target was touched.
    EXPECT_EQ(read_text(sandbox.path / "x"), "original");
    // An unchanged x does not rule out a new file beside the target, so the sandbox is listed as
    // well. Directory order is unspecified, hence the sort.
    std::vector<std::string> outside;
    for (auto& p : fs::directory_iterator(sandbox.path)) outside.push_back(p.path().filename());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"target", "x"}));
  }
}

TEST(Archive, RefusesDamagedArchives) {
  // The long content gives the cut at half the size a compressed stream to fall into.
  std::string good = make_tar_gz({{E::File, "bin/lumora", std::string(100000, 'x')}});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"not an archive", "this is plain text, neither gzip nor tar"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("damaged");
    // Empty input has to be refused too, not taken for an archive without entries.
    EXPECT_THROW(extract_tar_gz(bytes_of(c.bytes), dir.path), ArchiveRefused);
  }
}

TEST(Archive, BoundsTheUnpackedSize) {
  TempDir dir("bomb");
  // 1 MiB of zeros is small when compressed and far above the limit of 1000 set below, so the
  // bound must count unpacked bytes.
  std::string tgz = make_tar_gz({{E::File, "big", std::string(1 << 20, '\0')}});
  ExtractLimits limits;
  limits.max_total_bytes = 1000;
  EXPECT_THROW(extract_tar_gz(bytes_of(tgz), dir.path, limits), ArchiveRefused);
}

// Files of zeros, written a chunk at a time: a small archive that unpacks
// to `sizes` bytes (no copy of the whole content is held in memory).
std::string zero_bomb(const std::vector<std::uint64_t>& sizes) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  std::string out;
  // libarchive hands finished blocks to this callback, which appends them to out. Returning n
  // reports the block as fully taken.
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* user, const void* data, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  const std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    struct archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, ("share/zeros-" + std::to_string(i)).c_str());
    archive_entry_set_filetype(ae, AE_IFREG);
    archive_entry_set_perm(ae, 0644);
    // Tar stores the size in the header ahead of the data, so it has to be known before
    // archive_write_header.
    archive_entry_set_size(ae, static_cast<la_int64_t>(sizes[i]));
    archive_write_header(a, ae);
    for (std::uint64_t left = sizes[i]; left > 0;) {
      // For 256 MiB + 1 this gives 256 full chunks and then a single byte.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
      archive_write_data(a, chunk.data(), n);
      left -= n;
    }
    archive_entry_free(ae);
  }
  // Closing writes the end of the archive and the rest of the gzip stream; out is not complete
  // before it.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Passes no limits, so the defaults apply. The second case adds up to 260 MiB with no file above
// 100 MiB, which a bound on single files would let through.
TEST(Archive, AnArchiveOfZerosIsStoppedAtTheDefaultBound) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
  } cases[] = {
      {"one file just over", {256 * MiB + 1}},
      {"files each under, together over", {100 * MiB, 100 * MiB, 60 * MiB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tgz = zero_bomb(c.sizes);
    EXPECT_LT(tgz.size(), 2 * MiB) << "a small download";
    TempDir dir("bomb");
    try {
      extract_tar_gz(bytes_of(tgz), dir.path);
      ADD_FAILURE() << "unpacked";
    } catch (const ArchiveRefused& e) {
      EXPECT_STREQ(e.what(), "the update archive unpacks to too much data");
    }
    // Adds up what is on disk after the refusal. The error alone would not show that writing
    // stopped in time, since it could also be raised after everything was unpacked.
    std::uint64_t written = 0;
    for (const auto& f : fs::recursive_directory_iterator(dir.path))
      if (f.is_regular_file()) written += f.file_size();
    EXPECT_LE(written, 256 * MiB) << "stopped at the bound";
  }
}

TEST(Archive, TheBoundIsInclusive) {
  for (std::uint64_t size : {999u, 1000u, 1001u}) {
    TempDir dir("bound");
    // The size is split over two files, 500 and 501 bytes for 1001, so neither passes the limit
    // alone and their sum decides.
    std::string tgz = make_tar_gz({{E::File, "a", std::string(size / 2, 'x')},
                                   {E::File, "b", std::string(size - size / 2, 'y')}});
    ExtractLimits limits;
    limits.max_total_bytes = 1000;
    if (size <= 1000)
      EXPECT_NO_THROW(extract_tar_gz(bytes_of(tgz), dir.path, limits)) << size;
    else
      EXPECT_THROW(extract_tar_gz(bytes_of(tgz), dir.path, limits), ArchiveRefused) << size;
  }
}

}  // namespace
