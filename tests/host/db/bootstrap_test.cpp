/*
 * Runs the start-up of the SQLite database against temporary directories and checks the schema,
 * the seeded user, the migrations and the error texts. Most tests call bootstrap_database and keep
 * the connection in a Conn, while two go through init_database with a FakeApp to see what ends up
 * in the app's state store. Migration tests first write an old lumora.db over a plain connection
 * and close it, then bootstrap the same directory. Results are mostly read back as text, with rows
 * joined by "|" and column names by commas.
 */
#include <ctime>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "db/db.hpp"
#include "test_support.hpp"

namespace lumora::db {
namespace {

using testing::data_dir_from;
using testing::env_of;
using testing::exec_or_fail;
using testing::open_plain;
using testing::scalar_rows;
using testing::TempDir;
using testing::write_file;

// The seed address used throughout. The ending .invalid is a reserved domain, so it can never
// belong to a real mailbox.
constexpr const char* kEmail = "local@lumora.invalid";

// The least an AppHandle needs for init_database: settings with the seed address, a data directory
// and a state store. There is no window, and exit does nothing, so a failing start cannot end the
// test program.
class FakeApp : public AppHandle {
 public:
  // An empty data_dir stands for a platform on which no directory could be found.
  FakeApp(std::string email, std::optional<std::filesystem::path> data_dir) {
    ctx_.settings.local_user_email = std::move(email);
    ctx_.data_dir = std::move(data_dir);
  }
  std::shared_ptr<Window> get_window(std::string_view) override { return nullptr; }
  StateStore& state() override { return store_; }
  const AppContext& context() const override { return ctx_; }
  void exit(int) override {}

 private:
  AppContext ctx_;
  StateStore store_;
};

// Owns a bootstrapped connection for the length of a test.
struct Conn {
  sqlite3* c = nullptr;
  // A constructor cannot use the ASSERT macros, so a failed bootstrap is recorded with ADD_FAILURE
  // and c stays null.
  explicit Conn(Result<sqlite3*> r) {
    if (auto* e = std::get_if<std::string>(&r))
      ADD_FAILURE() << *e;
    else
      c = std::get<sqlite3*>(r);
  }
  // Closing a null handle does nothing, which covers both a failed bootstrap and a connection that
  // a test has handed on.
  ~Conn() { sqlite3_close_v2(c); }
};

// Gives the column names in table order, such as "id,name", or the error text after "error: ". A
// table that does not exist gives an empty string and no error.
std::string columns_of(sqlite3* conn, const char* table) {
  auto cols = list_columns(conn, table);
  if (auto* e = std::get_if<std::string>(&cols)) return "error: " + *e;
  std::string out;
  for (const auto& c : std::get<0>(cols)) out += (out.empty() ? "" : ",") + c;
  return out;
}

// ---- data directory ----

struct DirCase {
  const char* name;
  const char* xdg;  // relative to the temporary directory when it starts with '@'
  const char* home;
  const char* expect;  // same convention; otherwise the error text
};

class DataDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDir, FollowsTheEnvironment) {
  const auto& c = GetParam();
  TempDir tmp;
  // Turns a table entry into a variable's value: null means unset, "" means set but empty, "@x/y"
  // becomes x/y below the temporary directory, and other text such as "rel/data" is passed on as
  // it is. The null check must come first, because the next line reads the first character.
  auto expand = [&](const char* v) -> std::optional<std::string> {
    if (v == nullptr) return std::nullopt;
    if (v[0] == '@') return (tmp.path() / (v + 1)).string();
    return std::string(v);
  };
  auto xdg = expand(c.xdg), home = expand(c.home);
  auto got = data_dir_from(env_of({{"XDG_DATA_HOME", xdg}, {"HOME", home}}));
  const auto expected = *expand(c.expect);
  // The first character of the expectation tells whether a path or an error is due. The error text
  // streamed after the assertion is read only if it fails, when got does hold a string.
  if (c.expect[0] == '@') {
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(got)) << std::get<std::string>(got);
    EXPECT_EQ(std::get<std::filesystem::path>(got).string(), expected);
    // The call must create the directory as well as name it.
    EXPECT_TRUE(std::filesystem::is_directory(expected));
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), expected);
  }
}

// XDG_DATA_HOME comes first, but an empty or relative value is passed over in favour of HOME. A
// relative HOME is not accepted either, so "rel" with "also/rel" ends in the error. The last
// argument names each test after its case; such names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDir,
    ::testing::Values(
        DirCase{"xdg", "@x/y", "@h", "@x/y/app.lumora.desktop"},
        DirCase{"home_when_xdg_unset", nullptr, "@h", "@h/.local/share/app.lumora.desktop"},
        DirCase{"home_when_xdg_empty", "", "@h", "@h/.local/share/app.lumora.desktop"},
        DirCase{"home_when_xdg_relative", "rel/data", "@h", "@h/.local/share/app.lumora.desktop"},
        DirCase{"nothing", nullptr, nullptr, "no platform data dir"},
        DirCase{"only_relative", "rel", "also/rel", "no platform data dir"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataDirErrors, NamesTheDirectoryAndTheSystemMessage) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  std::filesystem::create_directory(tmp.path() / "base");
  write_file(tmp.path() / "base" / "app.lumora.desktop", "x");
  // In the first case a parent of the wanted directory is a regular file; in the second the wanted
  // directory itself is one. The numbers 20 and 17 are the Linux values of ENOTDIR and EEXIST.
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {tmp.path() / "file" / "deeper", "Not a directory (os error 20)"},
      {tmp.path() / "base", "File exists (os error 17)"},  // the directory is a file
  };
  for (const auto& [xdg, cause] : cases) {
    auto got = data_dir_from(env_of({{"XDG_DATA_HOME", xdg.string()}}));
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << xdg;
    EXPECT_EQ(std::get<std::string>(got),
              "mkdir " + quote_text((xdg / "app.lumora.desktop").string()) + ": " + cause);
  }
}

// ---- bootstrap of a fresh directory ----

TEST(Bootstrap, FreshDirectoryGetsTheWholeSchemaAndTheLocalUser) {
  TempDir tmp;
  // None of the three nested directories exists yet, so start-up has to create the whole chain.
  FakeApp app(kEmail, tmp.path() / "a" / "b" / "app.lumora.desktop");
  ASSERT_EQ(init_database(app), std::nullopt);
  auto* state = app.state().try_get<DbState>();
  // The pointer is used on the next line, so the test must stop here if no state was stored.
  ASSERT_NE(state, nullptr);
  sqlite3* conn = state->conn;
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "a/b/app.lumora.desktop/lumora.db"));

  // Ordering by rowid gives the order of creation, so this also pins the order in which the schema
  // makes its tables. A new table has to be added at its place in the list.
  EXPECT_EQ(scalar_rows(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            "user|session|account|verification|paper|concept|concept_status|annotation|"
            "desktop_token|usage_event|chat_message|folder");
  // The indexes that SQLite makes by itself for primary keys and unique columns have no SQL text,
  // and the condition leaves them out.
  EXPECT_EQ(scalar_rows(conn,
                        "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                        "ORDER BY rowid"),
            "paper_user_idx|concept_paper_idx|concept_paper_slug_unique|"
            "concept_status_user_concept_unique|concept_status_user_idx|annotation_paper_user_idx|"
            "desktop_token_user_idx|usage_event_user_created_idx|chat_message_paper_created_idx|"
            "folder_user_parent_idx|paper_folder_idx");
  EXPECT_EQ(scalar_rows(conn, "SELECT id || '/' || name || '/' || email FROM user"),
            std::string("local-default/You/") + kEmail);
  // The WAL mode is stored in the database file, but foreign_keys is a setting of the connection.
  // It must therefore be asked on the very connection that start-up stored.
  EXPECT_EQ(scalar_rows(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar_rows(conn, "PRAGMA foreign_keys"), "1");
  // A fresh paper.folder_id is plain text: the only foreign key is the owner.
  EXPECT_EQ(scalar_rows(conn, "SELECT \"from\" FROM pragma_foreign_key_list('paper')"), "user_id");
}

TEST(Bootstrap, ColumnsComeInDeclarationOrder) {
  TempDir tmp;
  // Declared after tmp, so the connection is closed before tmp is destroyed.
  Conn db(bootstrap_database(tmp.path(), kEmail));
  const std::pair<const char*, const char*> expected[] = {
      {"user", "id,name,email,email_verified,image,created_at,updated_at"},
      {"session", "id,user_id,token,expires_at,ip_address,user_agent,created_at,updated_at"},
      {"account",
       "id,user_id,account_id,provider_id,access_token,refresh_token,access_token_expires_at,"
       "refresh_token_expires_at,scope,id_token,password,created_at,updated_at"},
      {"verification", "id,identifier,value,expires_at,created_at,updated_at"},
      {"paper",
       "id,user_id,folder_id,title,short_title,authors,venue,year,pages,doi,abstract,pdf_url,"
       "sections,section_map,extraction_status,is_sample,created_at,updated_at"},
      {"concept", "id,paper_id,slug,term,short,long,importance,occurrences,order_idx,created_at"},
      {"concept_status",
       "id,user_id,concept_id,state,ease_factor,interval_days,reps,due_at,updated_at"},
      {"annotation", "id,user_id,paper_id,kind,page,x,y,rects,text,body,created_at,updated_at"},
      {"desktop_token",
       "id,user_id,token_hash,label,created_at,last_used_at,expires_at,revoked_at"},
      {"usage_event", "id,user_id,token_id,task,model,input_tokens,output_tokens,created_at"},
      {"chat_message", "id,user_id,paper_id,role,content,tool_footers,created_at"},
      {"folder", "id,user_id,parent_id,name,created_at,updated_at"},
      {"no_such_table", ""},
  };
  for (const auto& [table, cols] : expected) EXPECT_EQ(columns_of(db.c, table), cols) << table;
  EXPECT_EQ(columns_of(db.c, "paper)"), "error: pragma prep: near \")\": syntax error");
}

TEST(Bootstrap, DefaultsOfTheSchema) {
  TempDir tmp;
  Conn db(bootstrap_database(tmp.path(), kEmail));
  // Each insert names only the columns that have to be given, so what is read back below comes
  // from the defaults.
  exec_or_fail(
      db.c,
      "INSERT INTO paper (id, user_id, title) VALUES ('p', 'local-default', 'T');"
      "INSERT INTO concept (id, paper_id, slug, term, short, long, importance)"
      "  VALUES ('c', 'p', 's', 't', 'sh', 'lo', 'core');"
      "INSERT INTO concept_status (id, user_id, concept_id) VALUES ('s', 'local-default', 'c');"
      "INSERT INTO annotation (id, user_id, paper_id, kind, page) VALUES ('a', 'local-default', "
      "'p', 'note', 1);");
  const long now = static_cast<long>(std::time(nullptr));
  // The four parts run together without a separator: "pending", then 0 for is_sample, then 1 for a
  // creation time within 60 seconds of now, then 1 for equal timestamps. The margin allows for the
  // time between the insert and the call to time.
  EXPECT_EQ(scalar_rows(db.c, "SELECT extraction_status || is_sample || (abs(created_at - " +
                                  std::to_string(now) +
                                  ") < 60) || (updated_at = created_at) FROM paper"),
            "pending011");
  // Reads as the state, the ease factor 2.5, then 0 days and 0 repetitions without a space, then N
  // because due_at is null.
  EXPECT_EQ(scalar_rows(db.c,
                        "SELECT state || ' ' || ease_factor || ' ' || interval_days || reps || "
                        "coalesce(due_at, 'N') FROM concept_status"),
            "untouched 2.5 00N");
  // Both tables hold one row, so the join gives one row. The quote function shows the empty body
  // as two apostrophes, which tells it from NULL.
  EXPECT_EQ(
      scalar_rows(db.c, "SELECT occurrences || order_idx || quote(body) FROM concept, annotation"),
      "00''");
}

TEST(Bootstrap, SchemaConstraintsAndCascades) {
  TempDir tmp;
  Conn db(bootstrap_database(tmp.path(), kEmail));
  // Paper p1 gets a row in each table that hangs on it, while p2 has a concept with the same slug
  // "x". That this insert succeeds shows that a slug need only be unique within its paper.
  exec_or_fail(
      db.c,
      "INSERT INTO paper (id, user_id, title) VALUES ('p1', 'local-default', 'A'), ('p2', "
      "'local-default', 'B');"
      "INSERT INTO concept (id, paper_id, slug, term, short, long, importance) VALUES"
      "  ('c1', 'p1', 'x', 't', 's', 'l', 'core'), ('c2', 'p2', 'x', 't', 's', 'l', 'core');"
      "INSERT INTO concept_status (id, user_id, concept_id) VALUES ('s1', 'local-default', 'c1');"
      "INSERT INTO annotation (id, user_id, paper_id, kind, page) VALUES ('a1', 'local-default', "
      "'p1', 'note', 1);"
      "INSERT INTO chat_message (id, user_id, paper_id, role, content) VALUES ('m1', "
      "'local-default', 'p1', 'user', 'hi');"
      "INSERT INTO folder (id, user_id, name) VALUES ('f1', 'local-default', 'Top');"
      "INSERT INTO folder (id, user_id, parent_id, name) VALUES ('f2', 'local-default', 'f1', "
      "'Sub');");
  const std::pair<const char*, int> refused[] = {
      {"INSERT INTO concept (id, paper_id, slug, term, short, long, importance) VALUES ('c3', "
       "'p1', 'x', 't', 's', 'l', 'core')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"INSERT INTO concept_status (id, user_id, concept_id) VALUES ('s2', 'local-default', 'c1')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"INSERT INTO paper (id, user_id, title) VALUES ('p9', 'nobody', 'X')",
       SQLITE_CONSTRAINT_FOREIGNKEY},
  };
  // The plain result code does not say which kind of constraint refused the row, so the extended
  // code is read. It describes the latest call on the connection and must be fetched before
  // another statement runs.
  for (const auto& [sql, code] : refused) {
    EXPECT_NE(sqlite3_exec(db.c, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    EXPECT_EQ(sqlite3_extended_errcode(db.c), code) << sql;
  }
  exec_or_fail(db.c, "DELETE FROM paper WHERE id = 'p1'; DELETE FROM folder WHERE id = 'f1';");
  // Counts cannot be negative, so a sum of 0 means that each one is 0. The status row s1 has no
  // link to the paper itself: it goes because its concept c1 went.
  EXPECT_EQ(
      scalar_rows(db.c,
                  "SELECT (SELECT count(*) FROM concept WHERE paper_id = 'p1') + "
                  "(SELECT count(*) FROM concept_status) + (SELECT count(*) FROM annotation) + "
                  "(SELECT count(*) FROM chat_message)"),
      "0");
  // The concept of the other paper must survive the delete.
  EXPECT_EQ(scalar_rows(db.c, "SELECT id FROM concept"), "c2");
  // Only f2 is left. Deleting its parent moves it to the top level instead of deleting it too.
  EXPECT_EQ(scalar_rows(db.c, "SELECT coalesce(parent_id, 'NULL') FROM folder"), "NULL");
}

TEST(Bootstrap, SecondStartChangesNothing) {
  TempDir tmp;
  std::string schema_before;
  {
    // The inner block closes this connection before the second start opens the same file.
    Conn db(bootstrap_database(tmp.path(), kEmail));
    schema_before = scalar_rows(db.c, "SELECT sql FROM sqlite_master ORDER BY name");
  }
  // Another address on the second start: the seeded row keeps its values.
  Conn db(bootstrap_database(tmp.path(), "other@lumora.invalid"));
  EXPECT_EQ(scalar_rows(db.c, "SELECT sql FROM sqlite_master ORDER BY name"), schema_before);
  EXPECT_EQ(scalar_rows(db.c, "SELECT id || '/' || email FROM user"),
            std::string("local-default/") + kEmail);
  // The ignored seed inserted nothing on this connection.
  DbState state(std::exchange(db.c, nullptr));
  // The update matches no row and does not touch the last insert id. SQLite keeps that id for each
  // connection, starting at 0, so 0 here means that this start inserted no row.
  auto r = db_execute(state, "UPDATE user SET name = name WHERE 0", nlohmann::json::array());
  EXPECT_EQ(r.body, R"({"rowsAffected":0,"lastInsertRowId":0})");
}

// ---- migrations of databases written by earlier versions ----

TEST(Migrations, PaperLosesFullTextAndGainsFolderWithForeignKey) {
  TempDir tmp;
  // The old paper table has a full_text column, no folder_id and no declared foreign key. The
  // stored address differs from kEmail so that an overwritten user row would show.
  sqlite3* old = open_plain(tmp.path() / "lumora.db");
  exec_or_fail(
      old,
      "CREATE TABLE user (id text PRIMARY KEY, name text NOT NULL, email text NOT NULL UNIQUE,"
      "  email_verified integer NOT NULL DEFAULT 0, image text, created_at integer NOT NULL "
      "DEFAULT 0,"
      "  updated_at integer NOT NULL DEFAULT 0);"
      "CREATE TABLE paper (id text PRIMARY KEY, user_id text NOT NULL, title text NOT NULL,"
      "  full_text text, created_at integer NOT NULL DEFAULT 0);"
      "INSERT INTO user (id, name, email) VALUES ('local-default', 'You', 'old@lumora.invalid');"
      "INSERT INTO paper (id, user_id, title, full_text) VALUES ('p1', 'local-default', 'Old', "
      "'body');");
  // The old connection is closed first, so the bootstrap works on a finished file that nobody else
  // holds open.
  sqlite3_close(old);

  Conn db(bootstrap_database(tmp.path(), kEmail));
  // SQLite appends an added column, so folder_id comes last here, while it is the third column in
  // a fresh table. Code that relies on column positions would break on one of the two.
  EXPECT_EQ(columns_of(db.c, "paper"), "id,user_id,title,created_at,folder_id");
  // The added column brings the only foreign key: the old table declared none for user_id, and the
  // migration does not add it.
  EXPECT_EQ(scalar_rows(db.c,
                        "SELECT \"from\" || '>' || \"table\" || '.' || \"to\" || ' ' || on_delete "
                        "FROM pragma_foreign_key_list('paper')"),
            "folder_id>folder.id SET NULL");
  // The index needs the new column, so it can be made only once folder_id has been added.
  EXPECT_EQ(scalar_rows(db.c, "SELECT name FROM sqlite_master WHERE name = 'paper_folder_idx'"),
            "paper_folder_idx");
  EXPECT_EQ(scalar_rows(db.c, "SELECT title FROM paper"), "Old");
  EXPECT_EQ(scalar_rows(db.c, "SELECT email FROM user"), "old@lumora.invalid");
  // The migrated key sets papers free when their folder goes.
  exec_or_fail(db.c,
               "INSERT INTO folder (id, user_id, name) VALUES ('f', 'local-default', 'F');"
               "UPDATE paper SET folder_id = 'f'; DELETE FROM folder;");
  EXPECT_EQ(scalar_rows(db.c, "SELECT coalesce(folder_id, 'NULL') FROM paper"), "NULL");
}

// Writes a database whose concept table has or lacks created_at. Concept c1 belongs to p1, created
// at 1000, and c2 names a paper that does not exist, which is accepted because these tables
// declare no foreign keys. The insert leaves created_at out, so it fits both shapes and gives 0
// where the column exists.
void make_old_concept_db(const std::filesystem::path& dir, bool with_created_at) {
  sqlite3* old = open_plain(dir / "lumora.db");
  exec_or_fail(old,
               "CREATE TABLE paper (id text PRIMARY KEY, user_id text NOT NULL, folder_id text,"
               "  title text NOT NULL, created_at integer NOT NULL DEFAULT 0);"
               "INSERT INTO paper (id, user_id, title, created_at) VALUES ('p1', 'local-default', "
               "'P', 1000);");
  // The first piece is made a std::string so that + joins text, and the choice is in brackets
  // because ?: binds more weakly than +.
  exec_or_fail(
      old,
      std::string(
          "CREATE TABLE concept (id text PRIMARY KEY, paper_id text NOT NULL, slug text NOT NULL,"
          "  term text NOT NULL, short text NOT NULL, long text NOT NULL, importance text NOT NULL,"
          "  occurrences integer NOT NULL DEFAULT 0, order_idx integer NOT NULL DEFAULT 0") +
          (with_created_at ? ", created_at integer NOT NULL DEFAULT 0" : "") + ");" +
          "INSERT INTO concept (id, paper_id, slug, term, short, long, importance) VALUES"
          "  ('c1', 'p1', 'a', 't', 's', 'l', 'core'), ('c2', 'gone', 'b', 't', 's', 'l', "
          "'core');");
  sqlite3_close(old);
}

TEST(Migrations, ConceptGainsCreatedAtFromItsPaperOrNow) {
  TempDir tmp;
  make_old_concept_db(tmp.path(), false);
  // The two clock readings enclose the bootstrap, so the time given to c2 must lie between them,
  // however slow the run is.
  const long before = static_cast<long>(std::time(nullptr));
  Conn db(bootstrap_database(tmp.path(), kEmail));
  const long after = static_cast<long>(std::time(nullptr));
  // Taken from p1, the paper of this concept.
  EXPECT_EQ(scalar_rows(db.c, "SELECT created_at FROM concept WHERE id = 'c1'"), "1000");
  const long c2 = std::stol(scalar_rows(db.c, "SELECT created_at FROM concept WHERE id = 'c2'"));
  EXPECT_GE(c2, before);
  EXPECT_LE(c2, after);
  EXPECT_EQ(columns_of(db.c, "concept"),
            "id,paper_id,slug,term,short,long,importance,occurrences,order_idx,created_at");
}

TEST(Migrations, ExistingCreatedAtZeroStaysZero) {
  TempDir tmp;
  make_old_concept_db(tmp.path(), true);
  Conn db(bootstrap_database(tmp.path(), kEmail));
  // The times are filled in only when the column has just been added. If 0 were treated as
  // missing, c1 would read 1000 here.
  EXPECT_EQ(scalar_rows(db.c, "SELECT created_at FROM concept ORDER BY id"), "0|0");
}

TEST(Migrations, FailedMigrationStatementsDoNotStopStartUp) {
  TempDir tmp;
  sqlite3* old = open_plain(tmp.path() / "lumora.db");
  // An index on full_text makes DROP COLUMN fail; the column simply stays.
  exec_or_fail(
      old,
      "CREATE TABLE paper (id text PRIMARY KEY, user_id text NOT NULL, title text NOT NULL,"
      "  full_text text, created_at integer NOT NULL DEFAULT 0);"
      "CREATE INDEX paper_text_idx ON paper(full_text);");
  sqlite3_close(old);
  Conn db(bootstrap_database(tmp.path(), kEmail));
  // The failed drop must not hold back the next step either: folder_id is still added, behind the
  // old column that stayed.
  EXPECT_EQ(columns_of(db.c, "paper"), "id,user_id,title,full_text,created_at,folder_id");
}

// ---- fatal steps ----

TEST(BootstrapFailures, EachStepHasItsMessage) {
  // Here prepare puts an obstacle into the directory before the bootstrap, and expect builds the
  // message from the same directory, since some messages contain its path.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    std::function<std::string(const std::filesystem::path&)> expect;
  };
  const Case cases[] = {
      {"database file is a directory",
       [](const auto& d) { std::filesystem::create_directory(d / "lumora.db"); },
       [](const auto& d) {
         // The path is quoted inside a message that is then quoted as a whole, so the inner
         // quotation marks appear with backslashes in the result.
         return "open sqlite: " + quote_text("open " + quote_text((d / "lumora.db").string()) +
                                             ": unable to open database file");
       }},
      {"file that is not a database",
       [](const auto& d) { write_file(d / "lumora.db", std::string(4096, 'x')); },
       [](const auto&) {
         return std::string(R"(open sqlite: "set WAL: file is not a database")");
       }},
      {"old paper table without user_id",
       [](const auto& d) {
         // The old table is left as it is, and the schema step then fails on the column it lacks.
         sqlite3* c = open_plain(d / "lumora.db");
         exec_or_fail(c, "CREATE TABLE paper (id text PRIMARY KEY, title text)");
         sqlite3_close(c);
       },
       [](const auto&) {
         return std::string(R"(open sqlite: "bootstrap: no such column: user_id")");
       }},
      {"old user table without email",
       [](const auto& d) {
         // This table gets through the schema step and fails later, when the local user is
         // inserted, so the message names the seeding.
         sqlite3* c = open_plain(d / "lumora.db");
         exec_or_fail(c, "CREATE TABLE user (id text PRIMARY KEY, name text NOT NULL)");
         sqlite3_close(c);
       },
       [](const auto&) {
         return std::string(
             R"(open sqlite: "seed local user: table user has no column named email")");
       }},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps one obstacle from causing the error of the next.
    TempDir tmp;
    c.prepare(tmp.path());
    auto got = bootstrap_database(tmp.path(), kEmail);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.name;
    EXPECT_EQ(std::get<std::string>(got), c.expect(tmp.path())) << c.name;
  }
}

TEST(BootstrapFailures, SetupHookReportsDataDirErrorsAndStoresNothing) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  // An absolute path, so it is accepted as a data home. It is a regular file, though, so no
  // directory can be made below it.
  const auto blocked = (tmp.path() / "file").string();
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expect;
  } cases[] = {
      {std::nullopt, std::nullopt, R"(open sqlite: "no platform data dir")"},
      {blocked, std::nullopt,
       "open sqlite: " + quote_text("mkdir " + quote_text(blocked + "/app.lumora.desktop") +
                                    ": Not a directory (os error 20)")},
  };
  for (const auto& c : cases) {
    // With neither variable set, the app is given no directory at all. With the blocked path it
    // gets one, and the error arises only when init_database tries to create it.
    FakeApp app(kEmail, app_data_dir(env_of({{"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}}),
                                     "app.lumora.desktop"));
    EXPECT_EQ(init_database(app), std::optional<std::string>(c.expect));
    // A failed start must leave the store empty, so that later code cannot pick up a state without
    // a working connection.
    EXPECT_EQ(app.state().try_get<DbState>(), nullptr);
  }
}

TEST(BootstrapFailures, FatalMessageQuotesTheStepError) {
  // The step's message is put in quotation marks after "open sqlite: ". Quotation marks inside it
  // gain a backslash, and a backslash is doubled, so x\y in the second check becomes x\\y.
  EXPECT_EQ(fatal_message(R"(open "/a b/lumora.db": unable to open database file)"),
            R"(open sqlite: "open \"/a b/lumora.db\": unable to open database file")");
  EXPECT_EQ(fatal_message(R"(set FK: x\y)"), R"(open sqlite: "set FK: x\\y")");
}

}  // namespace
}  // namespace lumora::db
