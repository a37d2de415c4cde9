#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell.hpp"

namespace lumora {

// The handler of the eight host commands; nullopt for any other name.
std::optional<CommandResult> dispatch_command(std::string_view name, std::string_view args_json,
                                              StateStore& state);

// The rejection text of a command name no handler takes: "Command <name> not found".
std::string not_found_text(std::string_view name);

// Start-up: never returns while the application runs.
[[noreturn]] void run();

void focus_main_window(AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace lumora
