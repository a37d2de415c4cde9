/*
 * Drives dispatch_command with command names and JSON argument text, against a paper store in a
 * temporary directory and an in-memory SQLite database. Three outcomes are kept apart: nullopt for
 * a name that is not taken, a result with ok false for a refusal or failure, and ok true with a
 * JSON body. Tests of refused calls also look at the table and the data directory, since a right
 * error text alone would not prove that nothing ran. Most error texts are compared whole, so a
 * change of wording in the dispatcher shows up here.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "db/db.hpp"
#include "papers/papers.hpp"

namespace fs = std::filesystem;
using lumora::dispatch_command;

namespace {

// A private data directory for the paper store and an open in-memory
// database with one table.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/lumora-dispatch-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // The store gets a subdirectory that does not exist yet. Its absence later is the tests'
    // evidence that no command reached the disk.
    state_.manage<lumora::papers::PaperStore>(root_ / "app.lumora.desktop");
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &conn), SQLITE_OK);
    // The column has no declared type, so SQLite applies no numeric conversion and typeof(a)
    // reports the type that was actually bound.
    ASSERT_EQ(sqlite3_exec(conn, "CREATE TABLE t(a)", nullptr, nullptr, nullptr), SQLITE_OK);
    state_.manage<lumora::db::DbState>(conn);
  }
  // Runs before the fixture's members are destroyed, so the store object still exists while its
  // directory is removed.
  void TearDown() override { fs::remove_all(root_); }

  std::optional<lumora::CommandResult> call(std::string_view name, std::string_view args) {
    return dispatch_command(name, args, state_);
  }
  // Gives the result as JSON text, an array of row arrays, so a count of zero reads `[[0]]`. A
  // failed query becomes "(failed)", which makes the caller's comparison fail with a readable
  // value instead of dereferencing an empty optional.
  std::string rows(std::string_view sql) {
    auto r =
        call("db_query", nlohmann::json{{"sql", sql}, {"params", nlohmann::json::array()}}.dump());
    return r && r->ok ? r->body : "(failed)";
  }

  fs::path root_;
  lumora::StateStore state_;
};

// The near misses cover letter case, leading and trailing blanks, a prefix, an added letter and
// the empty name. A plugin command must be left alone as well.
TEST_F(DispatchTest, NamesMatchExactlyOrAreNotTaken) {
  for (const char* name :
       {"DB_QUERY", "Db_query", "db_query ", " db_query", "paper_store\t", "paper_Read", "",
        "paper", "paper_store_covers", "plugin:fs|read_file"}) {
    // The arguments hold usable values for SQL and paper commands alike, so a name matched too
    // loosely would insert a row or store a file, and the checks after the loop would notice.
    EXPECT_EQ(
        call(name, R"j({"sql":"INSERT INTO t VALUES (1)","params":[],"key":"x","bytes":[1]})j"),
        std::nullopt)
        << name;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM t"), "[[0]]");
  EXPECT_FALSE(fs::exists(root_ / "app.lumora.desktop" / "papers"));
  // The name is quoted as received: its own trailing space plus the one in the sentence make the
  // two spaces before "not found".
  EXPECT_EQ(lumora::not_found_text("db_query "), "Command db_query  not found");
}

// One row of a table test: the call to make and the refusal it must produce.
struct Rejection {
  const char* command;
  const char* args;
  const char* error;  // exact text
};

// Covers missing keys, wrong types and byte values out of range. A null counts as present with the
// wrong type, not as missing, and keys are case-sensitive, so `paperid` leaves `paperId` missing.
TEST_F(DispatchTest, RejectsBadArgumentsBeforeAnyBodyRunsTable) {
  // Elements are counted from 0, so [1,256] is refused at element 1. The cover case with both
  // bytes [300] and paperId 5 has two faults and expects the one about paperId, which fixes the
  // order of the checks: paperId comes before bytes.
  const Rejection cases[] = {
      {"db_execute", R"j({"sql":"INSERT INTO t VALUES (1)"})j",
       "invalid args `params` for command `db_execute`: command db_execute missing required key "
       "params"},
      {"db_query", R"j({"params":[]})j",
       "invalid args `sql` for command `db_query`: command db_query missing required key sql"},
      {"db_query", R"j({"sql":null,"params":[]})j",
       "invalid args `sql` for command `db_query`: expected a string, found null"},
      {"db_execute", R"j({"sql":7,"params":[]})j",
       "invalid args `sql` for command `db_execute`: expected a string, found a number"},
      {"db_execute", R"j({"sql":"INSERT INTO t VALUES (?)","params":{"0":1}})j",
       "invalid args `params` for command `db_execute`: expected an array, found an object"},
      {"db_execute", R"j({"sql":"INSERT INTO t VALUES (?)","params":null})j",
       "invalid args `params` for command `db_execute`: expected an array, found null"},
      {"paper_store", R"j({})j",
       "invalid args `bytes` for command `paper_store`: command paper_store missing required key "
       "bytes"},
      {"paper_store", R"j({"bytes":[1,256]})j",
       "invalid args `bytes` for command `paper_store`: element 1 is 256, expected an integer "
       "0..255"},
      {"paper_store", R"j({"bytes":[-1]})j",
       "invalid args `bytes` for command `paper_store`: element 0 is -1, expected an integer "
       "0..255"},
      {"paper_store", R"j({"bytes":[1.5]})j",
       "invalid args `bytes` for command `paper_store`: element 0 is 1.5, expected an integer "
       "0..255"},
      {"paper_store", R"j({"bytes":null})j",
       "invalid args `bytes` for command `paper_store`: expected an array of integers 0..255, "
       "found null"},
      {"paper_store", R"j({"bytes":"AAEC"})j",
       "invalid args `bytes` for command `paper_store`: expected an array of integers 0..255, "
       "found a string"},
      {"paper_read", R"j({})j",
       "invalid args `key` for command `paper_read`: command paper_read missing required key key"},
      {"paper_path", R"j({"key":null})j",
       "invalid args `key` for command `paper_path`: expected a string, found null"},
      {"paper_delete_file", R"j({"key":["papers/a.pdf"]})j",
       "invalid args `key` for command `paper_delete_file`: expected a string, found an array"},
      {"paper_store_cover", R"j({"bytes":[1]})j",
       "invalid args `paperId` for command `paper_store_cover`: command paper_store_cover missing "
       "required key paperId"},
      {"paper_store_cover", R"j({"bytes":[300],"paperId":5})j",
       "invalid args `paperId` for command `paper_store_cover`: expected a string, found a number"},
      {"paper_store_cover", R"j({"paperId":"p1"})j",
       "invalid args `bytes` for command `paper_store_cover`: command paper_store_cover missing "
       "required key bytes"},
      {"paper_store_cover", R"j({"paperId":"p1","bytes":[1,2,3,256]})j",
       "invalid args `bytes` for command `paper_store_cover`: element 3 is 256, expected an "
       "integer 0..255"},
      {"paper_cover_path", R"j({"paperid":"p1"})j",
       "invalid args `paperId` for command `paper_cover_path`: command paper_cover_path missing "
       "required key paperId"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    // Has to be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(r.has_value()) << c.command;
    EXPECT_FALSE(r->ok) << c.command << " " << c.args;
    EXPECT_EQ(r->body, c.error) << c.command << " " << c.args;
  }
  // Nothing ran: no row, and the data directory was never touched.
  EXPECT_EQ(rows("SELECT count(*) FROM t"), "[[0]]");
  // Checks the whole data directory, not just its papers folder, so even creating it early would
  // fail the test. The rows() call above works only on the in-memory database and cannot create
  // it.
  EXPECT_FALSE(fs::exists(root_ / "app.lumora.desktop"));
}

// The whole text must parse before any argument is used, so a valid sql member does not help when
// something after it is broken. The error names the argument the command asks for first, `sql` or
// `bytes`, even when the fault lies in another member such as x.
TEST_F(DispatchTest, MalformedArgumentTextIsRefusedWholeTable) {
  // Byte positions count from the start of the member's value, not of the whole text: in `[1}` the
  // brace is at byte 2, and in `[1,2}` it is at byte 4. The last case is well-formed JSON and is
  // refused for its second bytes value, which replaces the first.
  const Rejection cases[] = {
      {"db_execute", R"j({"sql":"INSERT INTO t VALUES (1)","params":[],!!!})j",
       "invalid args `sql` for command `db_execute`: malformed arguments: expected a key string"},
      {"db_execute", R"j({"sql":"INSERT INTO t VALUES (1)" "params":[]})j",
       "invalid args `sql` for command `db_execute`: malformed arguments: expected `,` or `}` "
       "after a member"},
      {"db_execute", R"j({"sql":"INSERT INTO t VALUES (1)","params":[],"x":tru})j",
       "invalid args `sql` for command `db_execute`: malformed arguments: malformed value of key "
       "x: invalid "
       "literal at byte 0"},
      {"db_execute", R"j({"sql":"INSERT INTO t VALUES (1)","params":[],"x":[1}})j",
       "invalid args `sql` for command `db_execute`: malformed arguments: malformed value of key "
       "x: expected "
       "`,` or `]` after an element at byte 2"},
      {"db_execute", R"j({"sql":"INSERT INTO t VALUES (1)","params":[]}x)j",
       "invalid args `sql` for command `db_execute`: malformed arguments: trailing characters "
       "after the object"},
      {"paper_store", R"j({"bytes":[1,2],"name":"x",})j",
       "invalid args `bytes` for command `paper_store`: malformed arguments: expected a key "
       "string"},
      {"paper_store", R"j({"bytes":[1,2})j",
       "invalid args `bytes` for command `paper_store`: malformed arguments: malformed value of "
       "key bytes: "
       "expected `,` or `]` after an element at byte 4"},
      {"paper_store", R"j({"bytes":[1],"bytes":[256]})j",
       "invalid args `bytes` for command `paper_store`: element 0 is 256, expected an integer "
       "0..255"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r.has_value()) << c.command;
    EXPECT_FALSE(r->ok) << c.args;
    EXPECT_EQ(r->body, c.error) << c.args;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM t"), "[[0]]");
  EXPECT_FALSE(fs::exists(root_ / "app.lumora.desktop"));

  // A repeated key: the last one wins, for plain members and byte arrays alike.
  auto twice =
      call("db_execute",
           R"j({"sql":"DROP TABLE t","params":[],"sql":"INSERT INTO t VALUES (?)","params":[7]})j");
  // Had the first sql been used, the table would be gone and the final query of this test would
  // fail.
  ASSERT_TRUE(twice && twice->ok) << (twice ? twice->body : "nullopt");
  // The overridden [256] must not be range-checked either, or this call would be refused.
  auto stored = call("paper_store", R"j({"bytes":[256],"bytes":[37,80]})j");
  ASSERT_TRUE(stored && stored->ok) << (stored ? stored->body : "nullopt");
  // The answer is a two-element array whose second element is the file's key, a path relative to
  // the data directory.
  const std::string key = nlohmann::json::parse(stored->body)[1];
  EXPECT_EQ(fs::file_size(root_ / "app.lumora.desktop" / key), 2u);
  EXPECT_EQ(rows("SELECT a FROM t"), "[[7]]");
}

// Nesting is bounded so that hostile depth ends in an ordinary error rather than exhausting the
// stack of a recursive parser.
TEST_F(DispatchTest, DeepNestingIsRefusedAndTheNextCallWorks) {
  const std::string deep = std::string(48000, '[') + std::string(48000, ']');
  // Puts the depth directly in params, inside an array, and inside an object in an array, so the
  // bound has to hold across both kinds of container.
  for (const std::string& params : {deep, "[" + deep + "]", "[1,{\"a\":" + deep + "}]"}) {
    auto r = call("db_execute", R"j({"sql":"INSERT INTO t VALUES (?)","params":)j" + params + "}");
    ASSERT_TRUE(r && !r->ok);
    EXPECT_EQ(
        r->body,
        "invalid args `sql` for command `db_execute`: malformed arguments: malformed value of key "
        "params: nesting deeper than 512 levels");
  }
  // Just inside the bound, the nested value is stored as its JSON text.
  const std::string inside = std::string(510, '[') + std::string(510, ']');
  auto ok = call("db_execute", R"j({"sql":"INSERT INTO t VALUES (?)","params":[)j" + inside + "]}");
  ASSERT_TRUE(ok && ok->ok) << (ok ? ok->body : "nullopt");
  // The stored text has 510 opening and 510 closing brackets, hence 1020 characters.
  EXPECT_EQ(rows("SELECT length(a) FROM t"), "[[1020]]");
}

// 1e400 is beyond the largest double, about 1.8e308, so it has to become an infinity rather than
// an error or a text value.
TEST_F(DispatchTest, NumbersBeyondADoubleBindAsReal) {
  auto ins =
      call("db_execute",
           R"j({"sql":"INSERT INTO t VALUES (?), (?), (?), (?)","params":[1e400,-1e400,2,2.0]})j");
  ASSERT_TRUE(ins && ins->ok) << (ins ? ins->body : "nullopt");
  // JSON has no infinity, so both infinities read back as null while typeof still says real. The
  // other two rows show that 2 and 2.0 keep separate types on the way in and out.
  EXPECT_EQ(rows("SELECT a, typeof(a) FROM t ORDER BY rowid"),
            R"j([[null,"real"],[null,"real"],[2,"integer"],[2.0,"real"]])j");
  // SQLite reads 9e999 as positive infinity. Exactly one match shows that the sign of the other
  // value survived.
  EXPECT_EQ(rows("SELECT count(*) FROM t WHERE a = 9e999"), "[[1]]");
}

// The arguments are empty too, yet the error is about `state`, so the database is looked up before
// any argument is read.
TEST_F(DispatchTest, SqlCommandsNeedTheDatabaseState) {
  lumora::StateStore empty;
  for (const char* name : {"db_query", "db_execute"}) {
    auto r = dispatch_command(name, "{}", empty);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->body, "invalid args `state` for command `" + std::string(name) +
                           "`: the database is not open");
  }
}

// Only members at the top level count: the sql inside `extra` must not run. A caller's own `state`
// key must not stand in for the state that the dispatcher supplies.
TEST_F(DispatchTest, RunsSqlAndIgnoresExtraKeys) {
  auto ins =
      call("db_execute",
           R"j({"extra":{"sql":"DROP TABLE t"},"sql":"INSERT INTO t VALUES (?)","params":[2.0]})j");
  ASSERT_TRUE(ins && ins->ok) << (ins ? ins->body : "nullopt");
  EXPECT_EQ(ins->body, R"j({"rowsAffected":1,"lastInsertRowId":1})j");
  auto q =
      call("db_query", R"j({"sql":"SELECT a, typeof(a) FROM t","params":[],"state":"ignored"})j");
  ASSERT_TRUE(q && q->ok) << (q ? q->body : "nullopt");
  EXPECT_EQ(q->body, R"j([[2.0,"real"]])j");
  // Body errors pass through unchanged.
  auto bad = call("db_query", R"j({"sql":"SELEC 1","params":[]})j");
  ASSERT_TRUE(bad && !bad->ok);
  // The message starts directly with the failing database step, without the "invalid args" wording
  // used for argument errors. Only the start is compared, as the rest is SQLite's own text.
  EXPECT_TRUE(bad->body.starts_with("prepare: ")) << bad->body;
}

// Follows one paper through its life: store, read, add a cover, delete. Each step uses the id or
// key that the first answer returned.
TEST_F(DispatchTest, StoresReadsAndDeletesThroughTheBridge) {
  // An empty array is a valid argument, so this refusal comes from the store itself and has no
  // argument prefix.
  auto empty = call("paper_store", R"j({"bytes":[]})j");
  ASSERT_TRUE(empty && !empty->ok);
  EXPECT_EQ(empty->body, "empty file");

  // The uneven spacing checks that blanks around the elements and members are accepted.
  auto stored = call("paper_store", R"j({ "bytes" : [ 37, 80,68, 70 ] , "name": "x.pdf" })j");
  ASSERT_TRUE(stored && stored->ok) << (stored ? stored->body : "nullopt");
  const auto answer = nlohmann::json::parse(stored->body);
  ASSERT_TRUE(answer.is_array() && answer.size() == 2);
  const std::string key = answer[1];
  // The first element is the paper's id, and the key is built from it, which ties the two halves
  // of the answer together.
  EXPECT_EQ(key, "papers/" + answer[0].get<std::string>() + ".pdf");

  const std::string key_args = nlohmann::json{{"key", key}}.dump();
  auto read = call("paper_read", key_args);
  ASSERT_TRUE(read && read->ok);
  EXPECT_EQ(read->body, "[37,80,68,70]");

  auto cover =
      call("paper_store_cover", nlohmann::json{{"bytes", {1, 2}}, {"paperId", answer[0]}}.dump());
  ASSERT_TRUE(cover && cover->ok) << (cover ? cover->body : "nullopt");
  EXPECT_EQ(cover->body, "\"covers/" + answer[0].get<std::string>() + ".png\"");

  auto del = call("paper_delete_file", key_args);
  ASSERT_TRUE(del && del->ok);
  EXPECT_EQ(del->body, "null");
  // Deleting by the paper's key must take the cover with it. A missing cover is still a success,
  // with an empty JSON string as the body.
  auto gone = call("paper_cover_path", nlohmann::json{{"paperId", answer[0]}}.dump());
  ASSERT_TRUE(gone && gone->ok);
  EXPECT_EQ(gone->body, "\"\"");
}

// The limit is 25 * 1024 * 1024 = 26,214,400 bytes and is inclusive. It applies to the decoded
// bytes: the JSON text here is about twice that size, and the call at the limit still succeeds.
TEST_F(DispatchTest, SizeLimitHoldsForBytesDecodedFromJson) {
  // Builds n elements of one digit each. The text is 2n + 11 characters long, 17 for n = 3, so the
  // reserved 2n + 16 avoids regrowing a string of some 52 MB.
  auto args_of = [](std::size_t n) {
    std::string a = "{\"bytes\":[";
    a.reserve(n * 2 + 16);
    for (std::size_t i = 0; i < n; ++i) a += i ? ",7" : "7";
    return a + "]}";
  };
  // The oversized call goes first, because the accepted one creates the directory whose absence is
  // checked here.
  auto over = call("paper_store", args_of(26'214'401));
  ASSERT_TRUE(over && !over->ok);
  EXPECT_EQ(over->body, "file too large (max 25 MB)");
  EXPECT_FALSE(fs::exists(root_ / "app.lumora.desktop"));

  auto at = call("paper_store", args_of(26'214'400));
  ASSERT_TRUE(at && at->ok) << (at ? at->body : "nullopt");
  const std::string key = nlohmann::json::parse(at->body)[1];
  EXPECT_EQ(fs::file_size(root_ / "app.lumora.desktop" / key), 26'214'400u);
}

}  // namespace
