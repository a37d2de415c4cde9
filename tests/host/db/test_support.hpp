// Shared fixtures of the database tests: a private temporary directory and
// an environment of given variables.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/xdg.hpp"
#include "db/db.hpp"

namespace lumora::db::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumora-db-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Only the variables given (nullopt: not set).
inline Env env_of(std::map<std::string, std::optional<std::string>, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : it->second;
  };
}

// The data directory start-up computes from `env`, prepared.
inline Result<std::filesystem::path> data_dir_from(const Env& env) {
  return prepare_data_dir(app_data_dir(env, "app.lumora.desktop"));
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Runs SQL on a raw connection and returns the first column of every row as
// text (NULL as "NULL"), joined with "|".
inline std::string scalar_rows(sqlite3* conn, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return std::string("error: ") + sqlite3_errmsg(conn);
  std::string out;
  bool first = true;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!first) out += "|";
    first = false;
    const auto* t = sqlite3_column_text(stmt, 0);
    out += t ? reinterpret_cast<const char*>(t) : "NULL";
  }
  sqlite3_finalize(stmt);
  return out;
}

// A plain connection for building old databases, no bootstrap.
inline sqlite3* open_plain(const std::filesystem::path& file) {
  sqlite3* conn = nullptr;
  sqlite3_open(file.string().c_str(), &conn);
  return conn;
}

inline void exec_or_fail(sqlite3* conn, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
      << (err ? err : "") << " in " << sql;
}

}  // namespace lumora::db::testing
