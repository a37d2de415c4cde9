#include "app/dispatch.hpp"

#include <vector>

#include "db/db.hpp"
#include "papers/papers.hpp"

namespace lumora {

namespace {

// Every area's table; a name is looked up in each in turn.
const std::vector<CommandTable>& host_command_tables() {
  static const std::vector<CommandTable> tables = {db::commands(), papers::commands()};
  return tables;
}

}  // namespace

std::optional<CommandResult> dispatch_command(std::string_view name, std::string_view args_json,
                                              StateStore& state) {
  for (const CommandTable& table : host_command_tables())
    if (const Command* command = find_command(table, name))
      return command->run(name, args_json, state);
  return std::nullopt;
}

}  // namespace lumora
