#include <memory>

#include "base/files.hpp"
#include "base/text.hpp"
#include "config/app_context.hpp"
#include "db/db.hpp"

namespace lumora::db {

namespace {

std::string engine_message(sqlite3* conn) { return sqlite3_errmsg(conn); }

// Runs a pragma or batch; nullopt or the engine's message.
std::optional<std::string> exec(sqlite3* conn, const char* sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(conn, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return std::nullopt;
  // The text is copied before the engine's buffer is freed; freeing a null pointer does nothing.
  std::string msg = err != nullptr ? std::string(err) : engine_message(conn);
  sqlite3_free(err);
  return msg;
}

// Migration statements never stop start-up.
void exec_ignoring_failure(sqlite3* conn, const char* sql) { (void)exec(conn, sql); }

bool contains(const std::vector<std::string>& cols, std::string_view name) {
  for (const auto& c : cols)
    if (c == name) return true;
  return false;
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// A failure to read the columns is returned and ends start-up, while a failing ALTER, UPDATE or
// CREATE INDEX is passed over. Each column check keeps a step from being repeated on a database
// that already has the change.
std::optional<std::string> run_migrations(sqlite3* conn) {
  auto paper = list_columns(conn, "paper");
  if (auto* e = std::get_if<std::string>(&paper)) return *e;
  if (contains(std::get<0>(paper), "full_text"))
    exec_ignoring_failure(conn, "ALTER TABLE paper DROP COLUMN full_text");

  auto concepts = list_columns(conn, "concept");
  if (auto* e = std::get_if<std::string>(&concepts)) return *e;
  if (!contains(std::get<0>(concepts), "created_at")) {
    // SQLite adds a NOT NULL column only with a non-null default, so existing rows first get 0.
    // The update then replaces each 0 with the paper's time, or with the current time when no
    // paper is found.
    exec_ignoring_failure(conn,
                          "ALTER TABLE concept ADD COLUMN created_at integer NOT NULL DEFAULT 0");
    exec_ignoring_failure(conn,
                          "UPDATE concept SET created_at = COALESCE((SELECT paper.created_at FROM "
                          "paper WHERE paper.id = concept.paper_id), unixepoch()) WHERE "
                          "created_at = 0");
  }

  paper = list_columns(conn, "paper");
  if (auto* e = std::get_if<std::string>(&paper)) return *e;
  // With foreign keys on, SQLite accepts an added REFERENCES column only if its default is NULL,
  // so existing papers start without a folder.
  if (!contains(std::get<0>(paper), "folder_id"))
    exec_ignoring_failure(
        conn,
        "ALTER TABLE paper ADD COLUMN folder_id text REFERENCES folder(id) ON DELETE SET NULL");
  // Must follow the column's creation, as the index needs it. It runs at each start and changes
  // nothing once the index exists.
  exec_ignoring_failure(conn, "CREATE INDEX IF NOT EXISTS paper_folder_idx ON paper(folder_id)");
  return std::nullopt;
}

std::optional<std::string> seed_local_user(sqlite3* conn, std::string_view email) {
  // OR IGNORE leaves a row with a clashing unique value as it is, so later starts do not overwrite
  // it.
  static constexpr char kSql[] = "INSERT OR IGNORE INTO user (id, name, email) VALUES (?1, ?2, ?3)";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, kSql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return "seed local user: " + engine_message(conn);
  }
  Stmt stmt(raw);
  if (sqlite3_bind_text(raw, 1, kLocalUserId, -1, SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_bind_text(raw, 2, kLocalUserName, -1, SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_bind_text(raw, 3, email.data(), static_cast<int>(email.size()), SQLITE_TRANSIENT) !=
          SQLITE_OK)
    return "seed local user: " + engine_message(conn);
  if (sqlite3_step(raw) != SQLITE_DONE) return "seed local user: " + engine_message(conn);
  return std::nullopt;
}

}  // namespace

DbState::~DbState() {
  // Cached statements belong to this connection and go first: sqlite3_close_v2 keeps a connection
  // alive until its last statement is finalized.
  statements.clear();
  if (conn != nullptr) sqlite3_close_v2(conn);
}

std::string fatal_message(std::string_view step_error) {
  return "open sqlite: " + quote_text(step_error);
}

Result<std::vector<std::string>> list_columns(sqlite3* conn, std::string_view table) {
  // The table name is put into the text unquoted, so callers must pass a plain identifier. A table
  // that does not exist gives an empty list, not an error.
  const std::string sql = "PRAGMA table_info(" + std::string(table) + ")";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK || raw == nullptr) {
    sqlite3_finalize(raw);
    return "pragma prep: " + engine_message(conn);
  }
  Stmt stmt(raw);
  std::vector<std::string> cols;
  while (sqlite3_step(raw) == SQLITE_ROW) {
    // Column 1 of each table_info row holds the column's name.
    if (sqlite3_column_type(raw, 1) != SQLITE_TEXT) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
    if (text == nullptr) continue;
    cols.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
  }
  return cols;
}

Result<sqlite3*> bootstrap_database(const std::filesystem::path& dir,
                                    std::string_view local_user_email) {
  const auto file = dir / kDatabaseFile;
  sqlite3* conn = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so its users must take turns;
  // db_query and db_execute do so by holding the state's mutex.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.string().c_str(), &conn, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed.
    std::string msg = conn != nullptr ? engine_message(conn) : std::string(sqlite3_errstr(rc));
    sqlite3_close_v2(conn);
    return fatal_message("open " + quote_text(utf8_lossy(file.string())) + ": " + msg);
  }
  // Closes the connection on each early return below, until release passes ownership to the
  // caller.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(conn, sqlite3_close_v2);
  sqlite3_extended_result_codes(conn, 1);
  sqlite3_busy_timeout(conn, 5000);

  if (auto e = exec(conn, "PRAGMA journal_mode = WAL")) return fatal_message("set WAL: " + *e);
  // This setting belongs to the connection, not the file, so it is made at each open; ON DELETE
  // SET NULL depends on it.
  if (auto e = exec(conn, "PRAGMA foreign_keys = ON")) return fatal_message("set FK: " + *e);
  if (auto e = exec(conn, SCHEMA_SQL)) return fatal_message("bootstrap: " + *e);
  if (auto e = run_migrations(conn)) return fatal_message(*e);
  if (auto e = seed_local_user(conn, local_user_email)) return fatal_message(*e);
  return guard.release();
}

Result<sqlite3*> open_database(const std::optional<std::filesystem::path>& data_dir,
                               std::string_view local_user_email) {
  auto dir = prepare_data_dir(data_dir);
  if (auto* e = std::get_if<std::string>(&dir)) return fatal_message(*e);
  // Errors from here already carry the "open sqlite: " prefix and are not wrapped again.
  return bootstrap_database(std::get<0>(dir), local_user_email);
}

std::optional<std::string> init_database(AppHandle& app) {
  const AppContext& context = app.context();
  auto conn = open_database(context.data_dir, context.settings.local_user_email);
  if (auto* e = std::get_if<std::string>(&conn)) return *e;
  // From here the managed DbState owns the connection and closes it in its destructor. After a
  // failure no state is registered, and the SQL commands answer that the database is not open.
  app.state().manage<DbState>(std::get<sqlite3*>(conn));
  return std::nullopt;
}

}  // namespace lumora::db
