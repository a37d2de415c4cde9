/*
 * Turns environment variables into directory paths through a lookup function passed by the caller;
 * only process_env reads the real environment. The other functions build on absolute_env, and
 * nothing here checks that a directory exists.
 */
#include "base/xdg.hpp"

#include <cstdlib>

namespace lumora {

namespace fs = std::filesystem;

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> absolute_env(const Env& env, std::string_view name) {
  auto v = env(name);
  // A relative or empty value counts as unset, so xdg_dir falls back to $HOME.
  if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> xdg_dir(const Env& env, std::string_view name,
                                std::string_view under_home) {
  if (auto dir = absolute_env(env, name)) return dir;
  if (auto home = absolute_env(env, "HOME")) return *home / under_home;
  return std::nullopt;
}

std::optional<fs::path> app_data_dir(const Env& env, std::string_view identifier) {
  auto base = xdg_dir(env, "XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / identifier;
}

UserDirs user_dirs(const Env& env) {
  UserDirs dirs;
  dirs.home = absolute_env(env, "HOME");
  dirs.config_home = xdg_dir(env, "XDG_CONFIG_HOME", ".config");
  dirs.cache_home = xdg_dir(env, "XDG_CACHE_HOME", ".cache");
  dirs.data_home = xdg_dir(env, "XDG_DATA_HOME", ".local/share");
  // Has no fallback under $HOME, so it stays nullopt without the variable.
  dirs.runtime_dir = absolute_env(env, "XDG_RUNTIME_DIR");
  return dirs;
}

}  // namespace lumora
