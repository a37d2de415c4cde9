#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/commands.hpp"
#include "host/shell.hpp"

namespace lumora::db {

// Prepared statements of one connection keyed by their exact SQL text,
// least recently used evicted (and finalized) beyond the capacity. Not
// locked itself: the owner's mutex guards it.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 64;
  explicit StatementCache(std::size_t capacity = kCapacity)
      : capacity_(capacity > 0 ? capacity : 1) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // The statement for `sql`, now the most recently used; nullptr if absent.
  sqlite3_stmt* find(std::string_view sql);
  // Takes ownership of `stmt` unless it throws (no entry for `sql` may
  // exist yet).
  void insert(std::string_view sql, sqlite3_stmt* stmt);
  // Finalizes every statement.
  void clear();
  std::size_t size() const { return index_.size(); }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  std::size_t capacity_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // views into lru_
};

// The one SQLite connection behind a mutex; stored as managed state.
struct DbState {
  std::mutex mutex;
  sqlite3* conn = nullptr;
  // Statements of db_query/db_execute; finalized before the connection closes.
  StatementCache statements;
  explicit DbState(sqlite3* c) : conn(c) {}
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;
  ~DbState();
};

// Either a value or an error text.
template <class T>
using Result = std::variant<T, std::string>;

// Setup step: bootstraps the database in the context's data directory and
// stores DbState. Returns the fatal message ("open sqlite: ...") on failure.
std::optional<std::string> init_database(AppHandle& app);

CommandResult db_query(DbState& state, std::string_view sql, const nlohmann::json& params);
CommandResult db_execute(DbState& state, std::string_view sql, const nlohmann::json& params);

// db_query and db_execute: {sql, params} on the stored DbState.
CommandTable commands();

// ---- building blocks, also used by the stdio host and the tests ----

// File name of the database inside the data directory.
inline constexpr const char* kDatabaseFile = "lumora.db";
inline constexpr const char* kLocalUserId = "local-default";
inline constexpr const char* kLocalUserName = "You";

// Every table and index of the database; each statement is IF NOT EXISTS.
extern const char* const SCHEMA_SQL;

// Opens "lumora.db" in `dir` (which must exist) and runs every bootstrap step
// after the data directory: pragmas, schema, migrations, local user. On
// failure the connection is closed and the full fatal message
// ("open sqlite: \"<step>: <cause>\"") is returned.
Result<sqlite3*> bootstrap_database(const std::filesystem::path& dir,
                                    std::string_view local_user_email);

// prepare_data_dir() followed by bootstrap_database().
Result<sqlite3*> open_database(const std::optional<std::filesystem::path>& data_dir,
                               std::string_view local_user_email);

// The fatal start-up message for one failed step's error text.
std::string fatal_message(std::string_view step_error);

// Column names of `table` in declaration order ("PRAGMA table_info").
// `table` is inserted verbatim: callers pass fixed names only.
Result<std::vector<std::string>> list_columns(sqlite3* conn, std::string_view table);

// An SQL value as bound to a parameter or read from a result cell.
using SqlValue =
    std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

SqlValue json_to_param(const nlohmann::json& value);
nlohmann::json cell_to_json(const SqlValue& cell);

// Reads cell `col` of the current row by its storage class.
SqlValue read_cell(sqlite3_stmt* stmt, int col);

}  // namespace lumora::db
