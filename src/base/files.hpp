// File-system steps shared by the stores.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace lumora {

// mkdir -p with mode 0777 before the umask: 0, or the errno of the mkdir
// that failed (EEXIST when something other than a directory is in the way).
int make_directories(const std::filesystem::path& dir);

// The data directory start-up found, created if missing; else the error
// text: "no platform data dir" when there is none, or "mkdir "<dir>": <os
// error>".
std::variant<std::filesystem::path, std::string> prepare_data_dir(const std::optional<std::filesystem::path>& dir);

}  // namespace lumora
