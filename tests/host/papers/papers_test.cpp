/*
 * Runs PaperStore against a real temporary directory and checks both its answers and the files it
 * leaves behind. The fixture makes a fresh root for each test and only names a data directory
 * below it, so a test can see whether a call created it. store() builds a new PaperStore each
 * time, so what a later call sees of an earlier one is not carried in the object but read from
 * disk. An answer has an ok flag and a body, which is JSON on success and a plain message on
 * failure; the messages include the system's error text and number.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "papers/papers.hpp"

namespace fs = std::filesystem;
namespace papers = lumora::papers;

namespace {

// A varied, repeatable pattern, so that lost or shifted bytes show in a comparison. It starts 7,
// 38, 69, and the cast wraps at 256: index 9 gives 286, stored as 30.
std::vector<std::uint8_t> bytes_of(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return v;
}

// Quotes and escapes an expected path as JSON, so the comparisons hold whatever the temporary
// directory is called.
std::string json_text(const std::string& s) { return nlohmann::json(s).dump(); }

// Stream buffer iterators take the raw bytes and skip no whitespace. A file that cannot be opened
// yields an empty vector.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent directories as well, so a test can place a file before any store call. An
// existing file is replaced, and the temporary stream is closed at the end of the statement, so
// the size is on disk when this returns.
void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// Every test gets its own data directory `data`, under its own root.
class PapersTest : public ::testing::Test {
 protected:
  void SetUp() override { use_root("lumora-papers-XXXXXX"); }
  void TearDown() override { fs::remove_all(root_); }

  // mkdtemp overwrites the six trailing X in place, so the pattern must end in them and the buffer
  // must be a modifiable string.
  void use_root(const std::string& pattern) {
    std::string tmpl = (fs::temp_directory_path() / pattern).string();
    root_ = ::mkdtemp(tmpl.data());
    data_ = root_ / "app.lumora.desktop";
  }
  papers::PaperStore store() const { return papers::PaperStore(data_); }
  // A directory that does not exist counts as zero files; without that test the recursive iterator
  // would throw.
  std::size_t files_under(const fs::path& dir) {
    if (!fs::exists(dir)) return 0;
    std::size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  fs::path root_;
  fs::path data_;
};

TEST_F(PapersTest, StoreWritesUnderANewVersion4Id) {
  const auto data = bytes_of(1000);
  auto r = store().paper_store(data);
  ASSERT_TRUE(r.ok) << r.body;
  // A JSON array: first the id, then the storage key relative to the data directory.
  const auto answer = nlohmann::json::parse(r.body);
  const std::string id = answer[0];
  // The 4 that opens the third group is the UUID version, and 8, 9, a or b at the start of the
  // fourth is its variant. Hex digits must be lower case.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(answer[1], "papers/" + id + ".pdf");
  EXPECT_EQ(file_bytes(data_ / "papers" / (id + ".pdf")), data);

  // Equal content is not merged: the same bytes stored again get an id of their own.
  auto again = store().paper_store(data);
  ASSERT_TRUE(again.ok);
  EXPECT_NE(nlohmann::json::parse(again.body)[0], id);
}

struct SizeCase {
  std::size_t size;
  const char* error;  // nullptr: stored
};

TEST_F(PapersTest, PaperSizeLimitIsInclusiveTable) {
  // The limit is 25 times 1,048,576, that is 26,214,400 bytes. A paper of exactly that size is
  // stored, and one byte more is refused.
  const SizeCase cases[] = {
      {0, "empty file"},
      {1, nullptr},
      {26'214'400, nullptr},
      {26'214'401, "file too large (max 25 MB)"},
  };
  for (const auto& c : cases) {
    // Counting before and after shows that a refused paper leaves no partial or temporary file
    // either.
    const std::size_t before = files_under(data_);
    auto r = store().paper_store(bytes_of(c.size));
    if (c.error) {
      EXPECT_FALSE(r.ok) << c.size;
      EXPECT_EQ(r.body, c.error) << c.size;
      EXPECT_EQ(files_under(data_), before) << c.size;
    } else {
      // Must stop the test on failure, because the error text is not JSON and the parse below
      // would throw.
      ASSERT_TRUE(r.ok) << c.size << ": " << r.body;
      const std::string key = nlohmann::json::parse(r.body)[1];
      EXPECT_EQ(fs::file_size(data_ / key), c.size);
    }
  }
}

TEST_F(PapersTest, EmptyFileIsRefusedBeforeTheDataDirectoryIsTouched) {
  EXPECT_EQ(store().paper_store({}).body, "empty file");
  EXPECT_EQ(store().paper_store_cover("p", {}).body, "empty cover");
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(PapersTest, CoverSizeLimitIsInclusiveTable) {
  // Twice 1,048,576 is 2,097,152, again the last size accepted. The size is part of the id, so
  // each row has a file of its own and the check for absence cannot meet an earlier row's cover.
  const SizeCase cases[] = {
      {0, "empty cover"},
      {1, nullptr},
      {2'097'152, nullptr},
      {2'097'153, "cover too large (max 2 MB)"},
  };
  for (const auto& c : cases) {
    const std::string id = "paper-" + std::to_string(c.size);
    auto r = store().paper_store_cover(id, bytes_of(c.size));
    if (c.error) {
      EXPECT_EQ(r.body, c.error) << c.size;
      EXPECT_FALSE(fs::exists(data_ / "covers" / (id + ".png"))) << c.size;
    } else {
      ASSERT_TRUE(r.ok) << r.body;
      // A cover is answered with its key alone as a JSON string, not with an array, since the
      // caller chose the id.
      EXPECT_EQ(r.body, json_text("covers/" + id + ".png"));
      EXPECT_EQ(fs::file_size(data_ / "covers" / (id + ".png")), c.size);
    }
  }
}

struct KeyCase {
  std::string key;
  bool inside;
};

TEST_F(PapersTest, StorageKeysThatLeaveTheDataDirectoryAreRefusedTable) {
  // The plain rows agree with a count of depth: a/b/../../c goes 1, 2, 1, 0, 1 and stays inside,
  // while a/../../b drops to -1. Three dots are an ordinary name. The row with a NUL would count
  // as inside, yet it must be refused, because a system call would stop at papers/.. instead. Its
  // length of 18 is given so that the string keeps what follows the NUL.
  const KeyCase cases[] = {
      {"../x", false},
      {"/abs", false},
      {"/papers/attention-is-all-you-need.pdf", false},
      {"papers/../../x", false},
      {"a/../../b", false},
      {"..", false},
      {"./../x", false},
      {std::string("papers/..\0/../../x", 18), false},  // would be cut short at the NUL
      {"papers/x.pdf", true},
      {"papers/./x.pdf", true},
      {"papers/../x.pdf", true},
      {"./papers//x.pdf", true},
      {"a/b/../../c", true},
      {"a/..", true},
      {"...", true},
      {"", true},
  };
  for (const auto& c : cases) {
    auto r = store().resolve_storage_key(c.key);
    if (!c.inside) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.key;
      EXPECT_EQ(std::get<std::string>(r), "invalid key (path escape)") << c.key;
      // Every one of these calls that takes a key must refuse it with the same words, so the check
      // cannot be missing from just one of them.
      for (auto res : {store().paper_read(c.key), store().paper_path(c.key),
                       store().paper_stat(c.key), store().paper_delete_file(c.key)}) {
        EXPECT_FALSE(res.ok) << c.key;
        EXPECT_EQ(res.body, "invalid key (path escape)") << c.key;
      }
    } else {
      ASSERT_TRUE(std::holds_alternative<fs::path>(r)) << c.key;
      // Joined as given, not normalised; the empty key is the directory itself.
      const fs::path expected = c.key.empty() ? data_ : data_ / c.key;
      // Path comparison treats . and .. as elements of their own, so a tidied result would not
      // equal the joined one.
      EXPECT_EQ(std::get<fs::path>(r), expected) << c.key;
    }
  }
}

TEST_F(PapersTest, PathOfAMissingFileIsStillReturned) {
  auto r = store().paper_path("papers/none.pdf");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, json_text((data_ / "papers/none.pdf").string()));
}

TEST_F(PapersTest, ReadReturnsTheWholeFileAsNumbers) {
  write_bytes(data_ / "papers" / "a.pdf", 3);
  // The key holds a ./ step and still finds the file. Each byte becomes a decimal number, 120
  // being the letter x.
  auto r = store().paper_read("papers/./a.pdf");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "[120,120,120]");
}

TEST_F(PapersTest, ReadErrorNamesTheQuotedPathAndTheSystemError) {
  auto r = store().paper_read("papers/none.pdf");
  EXPECT_FALSE(r.ok);
  // The message shows the full path on disk, not the key that was asked for.
  EXPECT_EQ(r.body, "read \"" + (data_ / "papers/none.pdf").string() +
                        "\": No such file or directory (os error 2)");
}

TEST_F(PapersTest, StatTellsAReplacedFileApart) {
  const fs::path file = data_ / "papers" / "a.pdf";
  write_bytes(file, 3);
  const auto stamp = [&] {
    auto r = store().paper_stat("papers/a.pdf");
    EXPECT_TRUE(r.ok) << r.body;
    return nlohmann::json::parse(r.body);
  };
  const auto first = stamp();
  EXPECT_EQ(first["size"], 3);
  EXPECT_TRUE(first["mtime"].is_number_integer());
  // Two looks at an untouched file must agree, otherwise it would pass for a replaced one.
  EXPECT_EQ(stamp(), first);

  // The same size written again with another time, and another size.
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(5));
  // The size cannot tell this change, only the time can. A shift of five seconds shows even where
  // times are kept in whole seconds.
  EXPECT_EQ(stamp()["size"], 3);
  EXPECT_NE(stamp()["mtime"], first["mtime"]);
  write_bytes(file, 4);
  EXPECT_EQ(stamp()["size"], 4);
}

TEST_F(PapersTest, StatOfAMissingFileFailsAsItsReadWould) {
  auto stat = store().paper_stat("papers/none.pdf");
  auto read = store().paper_read("papers/none.pdf");
  EXPECT_FALSE(stat.ok);
  // A missing file gets the wording of a read even from the stat call, so the caller meets one
  // message for both.
  EXPECT_EQ(stat.body, read.body);
  auto dir = store().paper_stat("papers");
  EXPECT_FALSE(dir.ok);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the system's reason open.
  EXPECT_EQ(dir.body.rfind("read \"", 0), 0u) << dir.body;
}

TEST_F(PapersTest, QuotesAndControlCharactersInPathsAreEscaped) {
  // SetUp has already made a root with the usual name. It has to go first, since use_root
  // overwrites root_ and the final TearDown would remove only the new one.
  TearDown();
  use_root("lumora \"q\"\tx-XXXXXX");
  auto r = store().paper_read("papers/none.pdf");
  EXPECT_FALSE(r.ok);
  const std::string root = root_.string();
  std::string escaped;
  // The expected text is put together by hand, with the quote and the tab as the characters of
  // this root that need escaping.
  for (char c : root) {
    if (c == '"')
      escaped += "\\\"";
    else if (c == '\t')
      escaped += "\\t";
    else
      escaped += c;
  }
  EXPECT_EQ(r.body,
            "read \"" + escaped +
                "/app.lumora.desktop/papers/none.pdf\": No such file or directory (os error 2)");
}

TEST_F(PapersTest, DeleteOfAMissingFileIsSuccessAndStillRemovesTheCover) {
  // There is a cover but no PDF. The cover is found through the key's file name: papers/p1.pdf
  // leads to covers/p1.png.
  write_bytes(data_ / "covers" / "p1.png", 4);
  auto r = store().paper_delete_file("papers/p1.pdf");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, "null");
  EXPECT_FALSE(fs::exists(data_ / "covers" / "p1.png"));
}

TEST_F(PapersTest, DeleteRemovesThePdfAndOnlyItsOwnCover) {
  write_bytes(data_ / "papers" / "p1.pdf", 4);
  write_bytes(data_ / "covers" / "p1.png", 4);
  write_bytes(data_ / "covers" / "p2.png", 4);
  auto r = store().paper_delete_file("papers/p1.pdf");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_FALSE(fs::exists(data_ / "papers" / "p1.pdf"));
  EXPECT_FALSE(fs::exists(data_ / "covers" / "p1.png"));
  EXPECT_TRUE(fs::exists(data_ / "covers" / "p2.png"));
  // Without a cover it is still a success.
  write_bytes(data_ / "papers" / "p3.pdf", 4);
  EXPECT_EQ(store().paper_delete_file("papers/p3.pdf").body, "null");
}

TEST_F(PapersTest, DeleteFailureIsReportedAndTheCoverStillGoes) {
  // A directory in the PDF's place makes the delete fail with error 21 whatever rights the user
  // has. The cover is removed all the same, so its removal must not hang on the PDF's.
  fs::create_directories(data_ / "papers" / "dir.pdf");
  write_bytes(data_ / "covers" / "dir.png", 4);
  auto r = store().paper_delete_file("papers/dir.pdf");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body,
            "delete \"" + (data_ / "papers/dir.pdf").string() + "\": Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(data_ / "papers" / "dir.pdf"));
  EXPECT_FALSE(fs::exists(data_ / "covers" / "dir.png"));
}

TEST_F(PapersTest, PaperIdsWithSlashesBackslashesOrDotDotAreRefusedTable) {
  struct IdCase {
    std::string id;
    bool ok;
  };
  // An id is a single name, so the rule is stricter than for keys: x..y is refused, while the key
  // papers/../x.pdf passes. The empty id and the single dot are accepted, because the suffix turns
  // them into the ordinary names .png and ..png.
  const IdCase cases[] = {
      {"a/b", false},       {"a\\b", false},
      {"..", false},        {"x..y", false},
      {"../covers", false}, {std::string("a\0b", 3), false},
      {"", true},           {".", true},
      {"a.b", true},        {"0b7c6a4e-9a39-4c1e-8d3e-2f5b8c1d9e0a", true},
  };
  for (const auto& c : cases) {
    // The optional holds a value when the id is refused and is empty when it is good.
    EXPECT_EQ(papers::check_paper_id(c.id).has_value(), !c.ok) << c.id;
    if (!c.ok) {
      EXPECT_EQ(store().paper_store_cover(c.id, bytes_of(1)).body, "invalid paperId") << c.id;
      EXPECT_EQ(store().paper_cover_path(c.id).body, "invalid paperId") << c.id;
    }
  }
  // The refused ids must fail before the directory is made; the accepted ones only went through
  // check_paper_id, which creates nothing.
  EXPECT_FALSE(fs::exists(data_ / "covers"));
}

TEST_F(PapersTest, CoverPathIsEmptyWithoutACoverAndMakesTheDirectory) {
  auto none = store().paper_cover_path("p1");
  ASSERT_TRUE(none.ok);
  // Two quote characters, the empty JSON string. A missing cover is not a failure, so callers must
  // look at the string and not at ok.
  EXPECT_EQ(none.body, "\"\"");
  // Even this query creates the covers directory, which explains the mkdir errors it can return.
  EXPECT_TRUE(fs::is_directory(data_ / "covers"));

  ASSERT_TRUE(store().paper_store_cover("p1", bytes_of(5)).ok);
  auto some = store().paper_cover_path("p1");
  ASSERT_TRUE(some.ok);
  EXPECT_EQ(some.body, json_text((data_ / "covers" / "p1.png").string()));
}

TEST_F(PapersTest, StoringACoverAgainReplacesIt) {
  // The second cover is the shorter one, so a write that did not truncate would leave 9 bytes
  // instead of 3.
  ASSERT_TRUE(store().paper_store_cover("p1", bytes_of(9)).ok);
  ASSERT_TRUE(store().paper_store_cover("p1", bytes_of(3)).ok);
  EXPECT_EQ(fs::file_size(data_ / "covers" / "p1.png"), 3u);
}

TEST_F(PapersTest, DirectoryAndWriteFailuresNameTheirStep) {
  // A file where the directory belongs: mkdir's own "File exists".
  write_bytes(data_ / "papers", 1);
  // Writing these files also creates the data directory, so the failure belongs to the next step,
  // making the subdirectory.
  write_bytes(data_ / "covers", 1);
  for (auto [r, text] : {std::pair{store().paper_store(bytes_of(4)), "mkdir papers: "},
                         std::pair{store().paper_store_cover("p", bytes_of(4)), "mkdir covers: "},
                         std::pair{store().paper_cover_path("p"), "mkdir covers: "}}) {
    EXPECT_FALSE(r.ok) << text;
    EXPECT_EQ(r.body, std::string(text) + "File exists (os error 17)");
  }
  // The results above were all computed when the list was built, so the blocking file can go now
  // and make room for a real directory.
  fs::remove(data_ / "covers");

  fs::create_directories(data_ / "covers" / "p9.png");  // a directory where the file belongs
  auto cover = store().paper_store_cover("p9", bytes_of(4));
  // With the covers directory in place the error comes from the write, and it names the full path,
  // which the mkdir messages above do not.
  EXPECT_EQ(cover.body,
            "write \"" + (data_ / "covers/p9.png").string() + "\": Is a directory (os error 21)");
}

TEST_F(PapersTest, DataDirectoryErrorsArePassedOnUnchanged) {
  write_bytes(root_ / "file", 1);
  // Nothing can be created below a regular file, so this fails for any user. Reads and path
  // lookups report the mkdir error as well, which shows that they too prepare the data directory
  // first.
  const papers::PaperStore blocked(root_ / "file" / "app.lumora.desktop");
  for (auto r : {blocked.paper_store(bytes_of(1)), blocked.paper_read("papers/a.pdf"),
                 blocked.paper_path("x"), blocked.paper_delete_file("papers/a.pdf"),
                 blocked.paper_store_cover("p", bytes_of(1)), blocked.paper_cover_path("p")}) {
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.body.starts_with("mkdir \"" + (root_ / "file").string())) << r.body;
  }
}

}  // namespace
