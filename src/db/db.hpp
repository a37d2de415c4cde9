#pragma once
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/shell.hpp"

namespace lumora::db {

// The one SQLite connection behind a mutex; stored as managed state.
struct DbState {
  std::mutex mutex;
  sqlite3* conn = nullptr;
  explicit DbState(sqlite3* c) : conn(c) {}
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;
  ~DbState();
};

// Either a value or an error text.
template <class T>
using Result = std::variant<T, std::string>;

// Per-user data directory joined with the identifier; created if missing.
Result<std::filesystem::path> data_dir();

// Setup hook: bootstrap and store DbState. Returns the fatal message
// ("open sqlite: ...") on failure.
std::optional<std::string> init_database(AppHandle& app);

CommandResult db_query(DbState& state, std::string_view sql, const nlohmann::json& params);
CommandResult db_execute(DbState& state, std::string_view sql, const nlohmann::json& params);

}  // namespace lumora::db
