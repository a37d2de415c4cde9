// The user's directories as the XDG base directory rules place them. Read
// once at start-up from the environment; everything after that is given
// the paths.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// Reads one environment variable; nullopt when it is not set.
using Env = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// $name when it holds an absolute path.
std::optional<std::filesystem::path> absolute_env(const Env& env, std::string_view name);

// $name when absolute, else $HOME/<under_home> when $HOME is absolute.
std::optional<std::filesystem::path> xdg_dir(const Env& env, std::string_view name,
                                             std::string_view under_home);

// The data directory of `identifier`: $XDG_DATA_HOME (or ~/.local/share)
// joined with it; nullopt when neither gives an absolute path.
std::optional<std::filesystem::path> app_data_dir(const Env& env, std::string_view identifier);

// The base directories; nullopt where the environment gives none.
struct UserDirs {
  std::optional<std::filesystem::path> home;         // $HOME
  std::optional<std::filesystem::path> config_home;  // $XDG_CONFIG_HOME, ~/.config
  std::optional<std::filesystem::path> cache_home;   // $XDG_CACHE_HOME, ~/.cache
  std::optional<std::filesystem::path> data_home;    // $XDG_DATA_HOME, ~/.local/share
  std::optional<std::filesystem::path> runtime_dir;  // $XDG_RUNTIME_DIR
};
UserDirs user_dirs(const Env& env);

}  // namespace lumora
