// db_query and db_execute: argument extraction and the call into the SQL
// bridge. Arguments are read in a fixed order; the first one that fails
// rejects the call before any statement runs.
#include "db/db.hpp"

namespace lumora::db {

namespace {

CommandResult sql_command(std::string_view name, std::string_view args_json, StateStore& state,
                          bool query) {
  DbState* db = state.try_get<DbState>();
  if (!db)
    return CommandResult::error(invalid_args_text("state", name, "the database is not open"));
  CommandArgs args(name, args_json);
  std::string sql;
  if (auto err = args.string("sql", sql)) return CommandResult::error(std::move(*err));
  nlohmann::json params;
  if (auto err = args.array("params", params)) return CommandResult::error(std::move(*err));
  return query ? db_query(*db, sql, params) : db_execute(*db, sql, params);
}

CommandResult query(std::string_view name, std::string_view args_json, StateStore& state) {
  return sql_command(name, args_json, state, true);
}

CommandResult execute(std::string_view name, std::string_view args_json, StateStore& state) {
  return sql_command(name, args_json, state, false);
}

constexpr Command kCommands[] = {{"db_query", query}, {"db_execute", execute}};

}  // namespace

CommandTable commands() { return kCommands; }

}  // namespace lumora::db
