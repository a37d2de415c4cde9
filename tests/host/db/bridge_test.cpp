/*
 * Drives db_query and db_execute against an SQLite database bootstrapped in a temporary directory
 * and compares the text of each answer. A query answers with a JSON array of rows, an execute with
 * rowsAffected and lastInsertRowId, and a failure with a message prefixed by the step that failed.
 * The fixture opens the database and adds a table; its helpers parse the parameters from JSON text
 * and flatten the result to one string. Calls in a test share one connection, so the change count,
 * the last rowid and the statement cache carry over and their order matters. Error and round-trip
 * cases run as parameterised tables, the rest as sequences of calls.
 */
#include <thread>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "test_support.hpp"

namespace lumora::db {
namespace {

using json = nlohmann::json;
using testing::TempDir;

// Each test gets a new database in its own directory, so rowids and change counts start from the
// same values and can be written out literally in the expected answers.
class Bridge : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null state_.
  void SetUp() override {
    auto r = bootstrap_database(tmp_.path(), "local@lumora.invalid");
    // The string alternative is read only when the assertion fails; on success the variant holds
    // the connection and std::get<std::string> would throw.
    ASSERT_TRUE(std::holds_alternative<sqlite3*>(r)) << std::get<std::string>(r);
    state_ = std::make_unique<DbState>(std::get<sqlite3*>(r));
    // The seeded user was this connection's last insert.
    ASSERT_EQ(execute("CREATE TABLE t (id integer PRIMARY KEY, v, txt text, num integer)"),
              R"({"rowsAffected":1,"lastInsertRowId":1})");
  }

  // The answer's body on success, "ERR " + the text on failure.
  static std::string text(const CommandResult& r) { return r.ok ? r.body : "ERR " + r.body; }
  // The parameters are JSON text: "[1]" binds one integer, and the default "[]" binds nothing.
  // Text that is not valid JSON throws in json::parse, before the bridge is called.
  std::string query(std::string_view sql, const char* params = "[]") {
    return text(db_query(*state_, sql, json::parse(params)));
  }
  // Same conversion as query, so both answers compare as plain strings, key order and number
  // format included.
  std::string execute(std::string_view sql, const char* params = "[]") {
    return text(db_execute(*state_, sql, json::parse(params)));
  }

  // Declared before state_ because members are destroyed in reverse order: the state goes first,
  // then the directory that holds its database file.
  TempDir tmp_;
  std::unique_ptr<DbState> state_;
};

// One failing call. The via_query flag picks the entry point, and error is the expected message
// without the "ERR " that the fixture's text() puts in front.
struct ErrorCase {
  const char* name;
  bool via_query;
  const char* sql;
  const char* params;
  const char* error;
  // GoogleTest finds this through argument-dependent lookup and shows the SQL in its output
  // instead of the raw bytes of the struct.
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.sql; }
};

class BridgeErrors : public Bridge, public ::testing::WithParamInterface<ErrorCase> {};

// Runs each failing statement twice and checks after each round that the table still holds its one
// row, so a failure may neither change data nor block the next call.
TEST_P(BridgeErrors, AnswerThePrefixedMessage) {
  const auto& c = GetParam();
  // Row 1 is what the UNIQUE cases collide with, and it is the single row the count below expects.
  execute("INSERT INTO t (id, v) VALUES (1, 'one')");
  // The second time the statement may come from the cache: same answer.
  for (int round = 0; round < 2; ++round) {
    const std::string got = c.via_query ? query(c.sql, c.params) : execute(c.sql, c.params);
    EXPECT_EQ(got, std::string("ERR ") + c.error) << "round " << round;
    // Whatever failed, the connection is free and usable for the next call.
    EXPECT_EQ(query("SELECT count(*) FROM t"), "[[1]]");
    // Autocommit is on when no explicit transaction is open, so a zero here would mean the failed
    // call left one behind.
    EXPECT_TRUE(sqlite3_get_autocommit(state_->conn));
  }
}

// The prefix tells the step: for a query "prepare", "query" for the parameters or "next" for
// stepping; an execute uses "execute" throughout. With too many parameters the count stops at the
// first one in excess, so [1, 2, 3] for a single placeholder reports 2, not 3. "SELECT ?3" needs 3
// because SQLite counts up to the highest parameter number. In the midway case
// -9223372036854775807 - 1 is the smallest 64-bit integer, whose absolute value does not fit, so
// abs() raises the overflow on the second row.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeErrors,
    ::testing::Values(
        ErrorCase{"query_syntax", true, "SELEC 1", "[]", "prepare: near \"SELEC\": syntax error"},
        ErrorCase{"query_unknown_table", true, "SELECT * FROM nope", "[]",
                  "prepare: no such table: nope"},
        ErrorCase{"query_blank", true, "  -- nothing", "[]",
                  "prepare: no SQL statement in the text"},
        ErrorCase{"query_too_few", true, "SELECT ?", "[]",
                  "query: Wrong number of parameters passed to query. Got 0, needed 1"},
        ErrorCase{"query_too_many", true, "SELECT ?", "[1, 2, 3]",
                  "query: Wrong number of parameters passed to query. Got 2, needed 1"},
        ErrorCase{"query_numbered", true, "SELECT ?3", "[1, 2]",
                  "query: Wrong number of parameters passed to query. Got 2, needed 3"},
        ErrorCase{"query_not_array", true, "SELECT 1", "{}", "query: params must be an array"},
        ErrorCase{"query_unique", true, "INSERT INTO t (id) VALUES (1)", "[]",
                  "next: UNIQUE constraint failed: t.id"},
        ErrorCase{"query_fk", true,
                  "INSERT INTO paper (id, user_id, title) VALUES ('p', 'nobody', 'x')", "[]",
                  "next: FOREIGN KEY constraint failed"},
        // The second row overflows: rows read before it are dropped.
        ErrorCase{
            "query_fails_midway", true,
            "SELECT CASE WHEN column1 > 1 THEN abs(-9223372036854775807 - 1) ELSE column1 END "
            "FROM (VALUES (1), (2))",
            "[]", "next: integer overflow"},
        ErrorCase{"execute_syntax", false, "SELEC 1", "[]",
                  "execute: near \"SELEC\": syntax error"},
        ErrorCase{"execute_too_few", false, "UPDATE t SET v = ?", "[]",
                  "execute: Wrong number of parameters passed to query. Got 0, needed 1"},
        ErrorCase{"execute_too_many", false, "UPDATE t SET v = ?", "[1, 2, 3]",
                  "execute: Wrong number of parameters passed to query. Got 2, needed 1"},
        ErrorCase{"execute_rows", false, "SELECT * FROM t", "[]",
                  "execute: Execute returned results - did you mean to call query?"},
        ErrorCase{"execute_not_null", false,
                  "INSERT INTO paper (id, user_id) VALUES ('p', 'local-default')", "[]",
                  "execute: NOT NULL constraint failed: paper.title"},
        ErrorCase{"execute_unique", false, "INSERT INTO t (id) VALUES (?)", "[1]",
                  "execute: UNIQUE constraint failed: t.id"},
        ErrorCase{"execute_blank", false, "", "[]", "execute: no SQL statement in the text"}),
    [](const auto& info) { return std::string(info.param.name); });

// One JSON parameter and the row expected back: the value, then the name typeof() gives its
// storage class. Both are fragments; the test adds the outer brackets.
struct RoundTrip {
  const char* param;
  const char* row;
  friend void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.param; }
};

class BridgeRoundTrip : public Bridge, public ::testing::WithParamInterface<RoundTrip> {};

// Sends a value through a bare SELECT and then through a stored row, so a change made by binding
// or by reading shows up in either the value or its type name.
TEST_P(BridgeRoundTrip, ParameterComesBackWithItsStorageClass) {
  const auto& c = GetParam();
  const std::string params = std::string("[") + c.param + "]";
  // Both uses of ?1 refer to the same parameter, so one array element fills the value and the
  // typeof() argument.
  EXPECT_EQ(query("SELECT ?1, typeof(?1)", params.c_str()), std::string("[") + c.row + "]");
  // Through a stored row as well (the column v has no declared type).
  execute("DELETE FROM t");
  // A column without a declared type has no affinity that converts values: 2.0 stays a real here,
  // where an integer column would store it as 2.
  execute("INSERT INTO t (v) VALUES (?)", params.c_str());
  EXPECT_EQ(query("SELECT v, typeof(v) FROM t"), std::string("[") + c.row + "]");
}

// JSON has no separate integer and real types, so the spelling decides: 2 binds as an integer and
// 2.0 as a real. 9223372036854775807 is the largest signed 64-bit value; one more becomes a real
// and loses digits. Arrays and objects are bound as compact JSON text with sorted keys, so {"b":
// 1, "a": [1, 2]} comes back as a string holding {"a":[1,2],"b":1}, not as an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeRoundTrip,
    ::testing::Values(RoundTrip{"null", R"([null,"null"])"}, RoundTrip{"true", R"([1,"integer"])"},
                      RoundTrip{"false", R"([0,"integer"])"}, RoundTrip{"2", R"([2,"integer"])"},
                      RoundTrip{"2.0", R"([2.0,"real"])"}, RoundTrip{"-1.25", R"([-1.25,"real"])"},
                      RoundTrip{"9223372036854775807", R"([9223372036854775807,"integer"])"},
                      RoundTrip{"-9223372036854775808", R"([-9223372036854775808,"integer"])"},
                      RoundTrip{"9223372036854775808", R"([9.223372036854776e+18,"real"])"},
                      RoundTrip{R"("")", R"(["","text"])"},
                      RoundTrip{R"("snow ☃")", R"(["snow ☃","text"])"},
                      RoundTrip{R"({"b": 1, "a": [1, 2]})", R"(["{\"a\":[1,2],\"b\":1}","text"])"},
                      RoundTrip{R"([{"y": null, "x": "q\""}])",
                                R"(["[{\"x\":\"q\\\"\",\"y\":null}]","text"])"}));

// SQLite types belong to values, not columns, so a reader that trusted the declared type would
// turn the text in num into a number.
TEST_F(Bridge, CellsFollowTheStorageClassNotTheColumnType) {
  // Integer affinity converts text only if it looks like a number, so this string is stored as
  // text in num.
  execute("INSERT INTO t (id, txt, num) VALUES (1, 'abc', 'not a number')");
  execute("INSERT INTO t (id, v) VALUES (2, 7)");
  EXPECT_EQ(query("SELECT num, v FROM t ORDER BY id"), R"([["not a number",null],[null,7]])");
  // 1e999 overflows to infinity, which JSON cannot express, so it reads as null. Blobs become a
  // "base64:" string with padding: three bytes give AQID, four give AQIDBA==, and an empty blob
  // keeps the bare prefix.
  EXPECT_EQ(query("SELECT 1e999, -1e999, X'010203', X'01020304', X'', zeroblob(2)"),
            R"([[null,null,"base64:AQID","base64:AQIDBA==","base64:","base64:AAA="]])");
  // The byte FF is not valid UTF-8 and comes back as U+FFFD, the bytes EF BF BD. The literal is
  // split before the b, which would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(query("SELECT CAST(X'61FF62' AS TEXT)"),
            "[[\"a\xEF\xBF\xBD"
            "b\"]]");
  EXPECT_EQ(query("SELECT 1 WHERE 0"), "[]");
  EXPECT_EQ(query("SELECT 1, 'a', NULL, 2.5"), R"([[1,"a",null,2.5]])");
}

// An INSERT returns no rows, but query must still step it for the insert to happen; the answer is
// an empty array rather than an error.
TEST_F(Bridge, QueryRunsStatementsWithoutResultColumns) {
  EXPECT_EQ(query("INSERT INTO t (id, v) VALUES (?, ?)", R"([5, "five"])"), "[]");
  EXPECT_EQ(query("SELECT id, v FROM t"), R"([[5,"five"]])");
}

// SQLite compiles one statement at a time and leaves the rest of the text unread, so the trailing
// "this is not SQL" raises no error.
TEST_F(Bridge, OnlyTheFirstStatementRuns) {
  EXPECT_EQ(query("SELECT 1; DROP TABLE t"), "[[1]]");
  EXPECT_EQ(execute("INSERT INTO t (id) VALUES (1); DROP TABLE t; this is not SQL"),
            R"({"rowsAffected":1,"lastInsertRowId":1})");
  // The table and its one row are still there, so neither DROP TABLE ran.
  EXPECT_EQ(query("SELECT count(*) FROM t"), "[[1]]");
}

// The answers are compared as text, which fixes the key order too: rowsAffected comes before
// lastInsertRowId, although a default nlohmann::json object would dump them sorted the other way
// round.
TEST_F(Bridge, ExecuteAnswersChangeCountAndLastRowIdInOrder) {
  EXPECT_EQ(execute("INSERT INTO t (id, v) VALUES (10, 'a'), (11, 'b')"),
            R"({"rowsAffected":2,"lastInsertRowId":11})");
  // Array order follows placeholder order: "c" goes to v and 10 to the id bound, which matches
  // rows 10 and 11. An update leaves the last rowid at 11.
  EXPECT_EQ(execute("UPDATE t SET v = ? WHERE id >= ?", R"(["c", 10])"),
            R"({"rowsAffected":2,"lastInsertRowId":11})");
  // No row matches: the count is 0 and the last rowid is still the insert's.
  EXPECT_EQ(execute("UPDATE t SET v = 'x' WHERE id = 99"),
            R"({"rowsAffected":0,"lastInsertRowId":11})");
  EXPECT_EQ(execute("DELETE FROM t WHERE id = 10"), R"({"rowsAffected":1,"lastInsertRowId":11})");
}

// Execute reports an error as soon as a statement yields a row, but that error does not undo the
// work. SQLite makes all changes of a RETURNING statement in the first step, before it hands out a
// row, so row 3 is already stored when the message is returned.
TEST_F(Bridge, ExecuteWithRowsKeepsWhatTheFirstStepDid) {
  EXPECT_EQ(execute("INSERT INTO t (id, v) VALUES (3, 'r') RETURNING id"),
            "ERR execute: Execute returned results - did you mean to call query?");
  EXPECT_EQ(query("SELECT id, v FROM t"), R"([[3,"r"]])");
  EXPECT_EQ(execute("SELECT * FROM t"),
            "ERR execute: Execute returned results - did you mean to call query?");
  EXPECT_EQ(query("SELECT count(*) FROM t"), "[[1]]");
}

// Row 2 goes in before row 1 collides. SQLite's default conflict handling then undoes the whole
// statement but keeps earlier ones, so row 1 remains and id 2 is free for the last insert.
TEST_F(Bridge, FailedStatementRollsBackOnlyItself) {
  execute("INSERT INTO t (id) VALUES (1)");
  EXPECT_EQ(execute("INSERT INTO t (id) VALUES (2), (1)"),
            "ERR execute: UNIQUE constraint failed: t.id");
  EXPECT_EQ(query("SELECT id FROM t"), "[[1]]");
  EXPECT_EQ(execute("INSERT INTO t (id) VALUES (2)"), R"({"rowsAffected":1,"lastInsertRowId":2})");
}

// Statements of the connection that are not finalized.
int live_statements(sqlite3* conn) {
  // A null statement asks SQLite for the first one on the connection; the walk ends when it
  // returns null. The count covers statements held by the cache and those left over elsewhere.
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn, nullptr); s != nullptr;
       s = sqlite3_next_stmt(conn, s))
    ++n;
  return n;
}

// Repeats the same texts while the table is altered, dropped and created anew with fewer columns.
// A statement kept from before must give the answer that a newly prepared one would.
TEST_F(Bridge, CachedStatementsFollowSchemaChanges) {
  struct Step {
    bool via_query;
    const char* sql;
    const char* params;
    const char* answer;
  };
  // The order is part of the test, since each step relies on the schema and counters left by the
  // ones before. SELECT * grows from four cells to five after ALTER TABLE, so a column count
  // remembered from the first run would cut off "x". After the table is created again the same
  // text yields two cells.
  const Step steps[] = {
      {false, "INSERT INTO t (id, v) VALUES (?, ?)", R"([1, "a"])",
       R"({"rowsAffected":1,"lastInsertRowId":1})"},
      {true, "SELECT * FROM t", "[]", R"([[1,"a",null,null]])"},
      {false, "ALTER TABLE t ADD COLUMN extra DEFAULT 'x'", "[]",
       R"({"rowsAffected":1,"lastInsertRowId":1})"},
      {true, "SELECT * FROM t", "[]", R"([[1,"a",null,null,"x"]])"},
      // Schema statements leave the last change count as it was.
      {false, "DROP TABLE t", "[]", R"({"rowsAffected":1,"lastInsertRowId":1})"},
      // Gone: the prepare error comes first, whatever the parameters.
      {true, "SELECT * FROM t", "[]", "ERR prepare: no such table: t"},
      {true, "SELECT * FROM t", "[1]", "ERR prepare: no such table: t"},
      {true, "SELECT * FROM t", "{}", "ERR prepare: no such table: t"},
      {false, "INSERT INTO t (id, v) VALUES (?, ?)", "[]", "ERR execute: no such table: t"},
      {false, "INSERT INTO t (id, v) VALUES (?, ?)", R"([2, "b"])",
       "ERR execute: no such table: t"},
      {false, "CREATE TABLE t (id integer PRIMARY KEY, v)", "[]",
       R"({"rowsAffected":1,"lastInsertRowId":1})"},
      {false, "INSERT INTO t (id, v) VALUES (?, ?)", R"([2, "b"])",
       R"({"rowsAffected":1,"lastInsertRowId":2})"},
      {true, "SELECT * FROM t", "[]", R"([[2,"b"]])"},
      {true, "SELECT * FROM t", "[1]",
       "ERR query: Wrong number of parameters passed to query. Got 1, needed 0"},
  };
  for (const auto& step : steps) {
    const std::string got =
        step.via_query ? query(step.sql, step.params) : execute(step.sql, step.params);
    EXPECT_EQ(got, step.answer) << step.sql << " " << step.params;
  }
  EXPECT_TRUE(sqlite3_get_autocommit(state_->conn));
}

// A cached statement must be reset after an error, or its next use would fail. The same insert
// text alternates between failure and success, through both execute and query, to show that
// nothing of the failed run remains.
TEST_F(Bridge, FailedStepLeavesTheCachedStatementWorking) {
  const char* insert = "INSERT INTO t (id) VALUES (?)";
  EXPECT_EQ(execute(insert, "[1]"), R"({"rowsAffected":1,"lastInsertRowId":1})");
  EXPECT_EQ(execute(insert, "[1]"), "ERR execute: UNIQUE constraint failed: t.id");
  EXPECT_EQ(execute(insert, "[2]"), R"({"rowsAffected":1,"lastInsertRowId":2})");
  EXPECT_EQ(query(insert, "[2]"), "ERR next: UNIQUE constraint failed: t.id");
  EXPECT_EQ(query(insert, "[3]"), "[]");
  // A select that fails after its first row, then runs to the end.
  const char* select =
      "SELECT CASE WHEN id = ? THEN abs(-9223372036854775807 - 1) ELSE id END FROM t ORDER BY id";
  // Row 1 is read before the row with id 2 overflows, so the error has to replace a partly
  // collected result. The parameter 0 below matches no id, and the same text returns all three
  // rows.
  EXPECT_EQ(query(select, "[2]"), "ERR next: integer overflow");
  EXPECT_EQ(query(select, "[0]"), "[[1],[2],[3]]");
  EXPECT_TRUE(sqlite3_get_autocommit(state_->conn));
  // Schema statements leave the last change count as it was.
  EXPECT_EQ(execute("DROP TABLE t"), R"({"rowsAffected":1,"lastInsertRowId":3})");
}

// Whitespace after the closing semicolon still allows caching, while a second statement or even a
// comment there prevents it. Text that yields no statement adds no entry.
TEST_F(Bridge, OnlySingleStatementsThatPrepareAreCached) {
  struct Case {
    const char* sql;
    bool cached;
  };
  const Case cases[] = {
      {"SELECT 1", true},           {"SELECT 1;", true},
      {"SELECT 1 ; \n\t", true},    {"SELECT 1; SELECT 2", false},
      {"SELECT 1; -- note", false}, {"SELEC 1", false},
      {"  -- nothing", false},      {"", false},
  };
  for (const auto& c : cases) {
    // Measured anew for each case because earlier cases, and the fixture's own calls, may have
    // filled entries. Growth by one also assumes that the cache is not yet full, since an eviction
    // would hide the new entry.
    const std::size_t before = state_->statements.size();
    query(c.sql);
    EXPECT_EQ(state_->statements.size(), before + (c.cached ? 1 : 0)) << "'" << c.sql << "'";
    // Equal numbers mean that a statement left out of the cache was finalized before the call
    // returned.
    EXPECT_EQ(live_statements(state_->conn), static_cast<int>(state_->statements.size()));
  }
}

// Runs three times as many distinct texts as fit, touching the first after each of them. What
// remains is text 0 and the most recent others, while text 1, used once early on, is gone.
TEST_F(Bridge, CacheStaysBoundedAndEvictsTheLeastRecentlyUsed) {
  constexpr int kCapacity = static_cast<int>(StatementCache::kCapacity);
  auto select = [](int i) { return "SELECT " + std::to_string(i); };
  for (int i = 0; i < 3 * kCapacity; ++i) {
    ASSERT_EQ(query(select(i)), "[[" + std::to_string(i) + "]]");
    // Keeps the first one in use, so it is never the least recent.
    ASSERT_EQ(query(select(0)), "[[0]]");
  }
  EXPECT_EQ(state_->statements.size(), StatementCache::kCapacity);
  // The size alone would not show a leak: evicted statements must also be finalized, or the
  // connection would still list them.
  EXPECT_EQ(live_statements(state_->conn), kCapacity);
  EXPECT_NE(state_->statements.find(select(0)), nullptr);
  EXPECT_NE(state_->statements.find(select(3 * kCapacity - 1)), nullptr);
  EXPECT_EQ(state_->statements.find(select(1)), nullptr);
  // An evicted text is prepared again and answers as before.
  EXPECT_EQ(query(select(1)), "[[1]]");
  // Preparing text 1 again fills a full cache, so another entry had to be evicted and finalized to
  // keep the number unchanged.
  EXPECT_EQ(live_statements(state_->conn), kCapacity);
}

// Four threads share one DbState and each insert is followed by a query. The counts read on the
// way depend on timing and are not compared; the final total is.
TEST_F(Bridge, CallsFromManyThreadsAreSerialised) {
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own range of ids, so no insert can collide: thread 0 uses 100 to 199
      // and thread 3 uses 400 to 499.
      for (int i = 0; i < kEach; ++i) {
        const std::string p = "[" + std::to_string(t * kEach + i + 100) + "]";
        auto r = db_execute(*state_, "INSERT INTO t (id) VALUES (?)", json::parse(p));
        // A fatal assertion in a lambda returns from that lambda alone, so one failing thread
        // stops while the others go on.
        ASSERT_TRUE(r.ok) << r.body;
        auto q = db_query(*state_, "SELECT count(*) FROM t", json::array());
        ASSERT_TRUE(q.ok) << q.body;
      }
    });
  // The threads hold references to locals and the fixture, so they must be joined before the total
  // is read and the scope ends.
  for (auto& th : threads) th.join();
  EXPECT_EQ(query("SELECT count(*) FROM t"), "[[400]]");
}

}  // namespace
}  // namespace lumora::db
