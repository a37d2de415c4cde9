#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "db/db.hpp"

namespace lumora::db {

namespace {

using json = nlohmann::json;

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

std::string dump_compact(const json& v) { return json_text(v); }

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// Prepares the first statement of `sql`; the rest of the text is ignored.
// `alone`, when given, tells whether only white space follows it.
Result<Stmt> prepare_first(sqlite3* conn, std::string_view sql, bool* alone = nullptr) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::string("statement too long");
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(conn, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &raw, &tail) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(conn);
    sqlite3_finalize(raw);
    return msg;
  }
  // Blank text or only comments compiles to no statement at all.
  if (raw == nullptr) return std::string("no SQL statement in the text");
  if (alone != nullptr) {
    const char* end = sql.data() + sql.size();
    *alone =
        tail == nullptr || is_blank(std::string_view(tail, static_cast<std::size_t>(end - tail)));
  }
  return Stmt(raw);
}

// The statement of one call. One from the cache is reset and its bindings
// cleared on the way out, so it holds no transaction open and points at
// none of this call's values; one of the call's own is finalized.
class CallStmt {
 public:
  CallStmt(sqlite3_stmt* stmt, bool cached) : stmt_(stmt), cached_(cached) {}
  CallStmt(CallStmt&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), cached_(other.cached_) {}
  CallStmt& operator=(CallStmt&&) = delete;
  ~CallStmt() {
    if (stmt_ == nullptr) return;
    if (cached_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  sqlite3_stmt* get() const { return stmt_; }
  bool cached() const { return cached_; }

 private:
  sqlite3_stmt* stmt_;
  bool cached_;
};

// The cached statement for exactly `sql`, or a new one. Only a text that is
// a single statement is kept; one that fails to prepare never is.
Result<CallStmt> acquire(DbState& state, std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::string("statement too long");
  if (sqlite3_stmt* cached = state.statements.find(sql)) {
    sqlite3_reset(cached);
    sqlite3_clear_bindings(cached);
    return CallStmt(cached, true);
  }
  bool alone = false;
  auto prepared = prepare_first(state.conn, sql, &alone);
  if (auto* e = std::get_if<std::string>(&prepared)) return std::move(*e);
  Stmt stmt = std::move(std::get<Stmt>(prepared));
  if (!alone) return CallStmt(stmt.release(), false);
  state.statements.insert(sql, stmt.get());
  return CallStmt(stmt.release(), true);
}

// A cached statement was compiled against the schema of its first use;
// SQLite compiles it again at its next step after a change, and when that
// fails the step reports the compile error. A call preparing afresh would
// have failed at prepare, before its parameters were looked at, so on any
// failure up to the first step the text is prepared again to tell.
std::optional<std::string> prepare_error_now(sqlite3* conn, std::string_view sql) {
  auto fresh = prepare_first(conn, sql);
  if (auto* e = std::get_if<std::string>(&fresh)) return std::move(*e);
  return std::nullopt;
}

// Binds params[i] to parameter i + 1; nullopt or the message.
std::optional<std::string> bind_all(sqlite3* conn, sqlite3_stmt* stmt,
                                    const std::vector<SqlValue>& values) {
  const int needed = sqlite3_bind_parameter_count(stmt);
  const std::size_t given = values.size();
  if (given != static_cast<std::size_t>(needed)) {
    const std::size_t got =
        given < static_cast<std::size_t>(needed) ? given : std::size_t(needed) + 1;
    return "Wrong number of parameters passed to query. Got " + std::to_string(got) + ", needed " +
           std::to_string(needed);
  }
  for (int i = 0; i < needed; ++i) {
    const SqlValue& v = values[static_cast<std::size_t>(i)];
    const int idx = i + 1;
    int rc = SQLITE_OK;
    // `values` outlives every step of the statement, so nothing is copied.
    if (std::holds_alternative<std::nullptr_t>(v)) {
      rc = sqlite3_bind_null(stmt, idx);
    } else if (auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, idx, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, idx, *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(stmt, idx, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (auto* b = std::get_if<std::vector<std::uint8_t>>(&v)) {
      rc = b->empty() ? sqlite3_bind_zeroblob(stmt, idx, 0)
                      : sqlite3_bind_blob64(stmt, idx, b->data(), b->size(), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) return std::string(sqlite3_errmsg(conn));
  }
  return std::nullopt;
}

Result<std::vector<SqlValue>> convert_params(const json& params) {
  if (!params.is_array()) return std::string("params must be an array");
  std::vector<SqlValue> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(json_to_param(p));
  return values;
}

// Reads one cell; nullopt when the engine ran out of memory reading it.
std::optional<SqlValue> read_cell_checked(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return SqlValue(static_cast<std::int64_t>(sqlite3_column_int64(stmt, col)));
    case SQLITE_FLOAT: return SqlValue(sqlite3_column_double(stmt, col));
    case SQLITE_TEXT: {
      const auto* p = sqlite3_column_text(stmt, col);
      if (p == nullptr) return std::nullopt;
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
      return SqlValue(std::string(reinterpret_cast<const char*>(p), n));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
      if (p == nullptr) {
        if (n != 0 || sqlite3_errcode(sqlite3_db_handle(stmt)) == SQLITE_NOMEM) return std::nullopt;
        return SqlValue(std::vector<std::uint8_t>{});
      }
      return SqlValue(std::vector<std::uint8_t>(p, p + n));
    }
    default: return SqlValue(nullptr);
  }
}

}  // namespace

SqlValue json_to_param(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean: return std::int64_t{value.get<bool>() ? 1 : 0};
    case json::value_t::number_integer: return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u);
      return static_cast<double>(u);
    }
    case json::value_t::number_float: return value.get<double>();
    case json::value_t::string: return value.get<std::string>();
    case json::value_t::array:
    case json::value_t::object:
      // The object type keeps its members ordered by key, so this text is
      // compact with keys ascending at every level.
      return dump_compact(value);
    case json::value_t::binary: {
      const auto& b = value.get_binary();
      return std::vector<std::uint8_t>(b.begin(), b.end());
    }
    case json::value_t::null:
    case json::value_t::discarded:
    default: return nullptr;
  }
}

json cell_to_json(const SqlValue& cell) {
  if (auto* n = std::get_if<std::int64_t>(&cell)) return *n;
  if (auto* d = std::get_if<double>(&cell)) return std::isfinite(*d) ? json(*d) : json(nullptr);
  if (auto* s = std::get_if<std::string>(&cell)) return utf8_lossy(*s);
  if (auto* b = std::get_if<std::vector<std::uint8_t>>(&cell))
    return "base64:" + base64_encode(std::span<const std::uint8_t>(*b));
  return nullptr;
}

SqlValue read_cell(sqlite3_stmt* stmt, int col) {
  auto v = read_cell_checked(stmt, col);
  return v ? std::move(*v) : SqlValue(nullptr);
}

CommandResult db_query(DbState& state, std::string_view sql, const json& params) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const char* stage = "prepare: ";
  try {
    sqlite3* conn = state.conn;
    if (conn == nullptr) return CommandResult::error("prepare: database is not open");
    auto acquired = acquire(state, sql);
    if (auto* e = std::get_if<std::string>(&acquired))
      return CommandResult::error("prepare: " + *e);
    CallStmt& stmt = std::get<CallStmt>(acquired);
    auto failed = [&](const char* prefix, const std::string& msg) {
      if (stmt.cached())
        if (auto e = prepare_error_now(conn, sql)) return CommandResult::error("prepare: " + *e);
      return CommandResult::error(prefix + msg);
    };

    stage = "query: ";
    auto converted = convert_params(params);
    if (auto* e = std::get_if<std::string>(&converted)) return failed("query: ", *e);
    const auto& values = std::get<std::vector<SqlValue>>(converted);
    if (auto e = bind_all(conn, stmt.get(), values)) return failed("query: ", *e);

    stage = "next: ";
    json rows = json::array();
    for (;;) {
      const int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        const std::string msg = sqlite3_errmsg(conn);
        if (rows.empty()) return failed("next: ", msg);
        return CommandResult::error("next: " + msg);
      }
      // Read after the step: a statement compiled again may have more columns.
      const int columns = sqlite3_column_count(stmt.get());
      json row = json::array();
      for (int c = 0; c < columns; ++c) {
        auto cell = read_cell_checked(stmt.get(), c);
        if (!cell)
          return CommandResult::error("get: out of memory reading column " + std::to_string(c));
        row.push_back(cell_to_json(*cell));
      }
      rows.push_back(std::move(row));
    }
    if (sqlite3_reset(stmt.get()) != SQLITE_OK)
      return CommandResult::error(std::string("next: ") + sqlite3_errmsg(conn));
    return CommandResult::value(dump_compact(rows));
  } catch (const std::exception& e) {
    // Out of memory while building the answer: the statement is reset (or
    // finalised) and the lock released on the way out, so the next call works.
    return CommandResult::error(std::string(stage) + e.what());
  }
}

CommandResult db_execute(DbState& state, std::string_view sql, const json& params) {
  std::lock_guard<std::mutex> lock(state.mutex);
  auto fail = [](std::string msg) { return CommandResult::error("execute: " + std::move(msg)); };
  try {
    sqlite3* conn = state.conn;
    if (conn == nullptr) return fail("database is not open");
    auto converted = convert_params(params);
    if (auto* e = std::get_if<std::string>(&converted)) return fail(*e);
    const auto& values = std::get<std::vector<SqlValue>>(converted);

    auto acquired = acquire(state, sql);
    if (auto* e = std::get_if<std::string>(&acquired)) return fail(*e);
    CallStmt& stmt = std::get<CallStmt>(acquired);
    auto failed = [&](const std::string& msg) {
      if (stmt.cached())
        if (auto e = prepare_error_now(conn, sql)) return fail(*e);
      return fail(msg);
    };
    if (auto e = bind_all(conn, stmt.get(), values)) return failed(*e);

    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
      sqlite3_reset(stmt.get());
      return fail("Execute returned results - did you mean to call query?");
    }
    if (rc != SQLITE_DONE) return failed(sqlite3_errmsg(conn));
    const sqlite3_int64 changes = sqlite3_changes64(conn);
    const sqlite3_int64 rowid = sqlite3_last_insert_rowid(conn);
    if (sqlite3_reset(stmt.get()) != SQLITE_OK) return fail(sqlite3_errmsg(conn));
    // Written by hand: the members must stay in this order.
    return CommandResult::value("{\"rowsAffected\":" + std::to_string(changes) +
                                ",\"lastInsertRowId\":" + std::to_string(rowid) + "}");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace lumora::db
