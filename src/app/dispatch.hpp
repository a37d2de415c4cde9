// The host commands of every area, and the handler both shells call for a
// command that is not a plugin's.
#pragma once
#include <optional>
#include <string_view>

#include "host/commands.hpp"
#include "host/shell.hpp"

namespace lumora {

// Runs the host command named exactly `name`; nullopt for any other name.
std::optional<CommandResult> dispatch_command(std::string_view name, std::string_view args_json,
                                              StateStore& state);

}  // namespace lumora
