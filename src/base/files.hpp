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

// A directory only its user may enter: created with mode 0700 (missing
// parents as make_directories does); an existing one of this user with
// group or other bits set is narrowed to its user's bits, a narrower one is
// left alone. 0 or an errno as make_directories.
int make_private_directory(const std::filesystem::path& dir);

// The data directory start-up found, created if missing (private to the
// user, make_private_directory); else the error
// text: "no platform data dir" when there is none, or "mkdir "<dir>": <os
// error>".
std::variant<std::filesystem::path, std::string> prepare_data_dir(
    const std::optional<std::filesystem::path>& dir);

}  // namespace lumora
