// The build-time configuration context, built once per process by
// build_app_context() on its own thread and then only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.hpp"
#include "base/xdg.hpp"
#include "config/permissions.hpp"
#include "config/scope.hpp"

namespace lumora {

struct AssetTable;  // config/assets.hpp

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
  std::string title_bar_style;  // "Overlay"
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  // Shell defaults kept, listed because the window code reads them.
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focus = true, visible = true, decorations = true, shadow = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false;
};

struct DeepLinkConfig {
  std::vector<std::string> schemes;  // {"lumora"}
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // parsed and checked HTTPS URLs
  std::string pubkey;                  // 152-char Base64 of the minisign public key text
};

// Settings compiled into the build: config/settings.release.json, or
// settings.test.json in test builds (outside addresses pointing at fakes).
struct BuildSettings {
  std::string name;  // "release", "test" (or "custom")
  std::string local_user_email;
  std::string update_server_base_url;
  // Every key of the settings file ("siteBaseUrl", "supportEmail", ...).
  std::map<std::string, std::string> values;
  // The value of `key`; empty when the file has no such key.
  const std::string& get(const std::string& key) const;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string description;
  std::vector<std::string> authors;
  std::string frontend_dist;

  std::vector<WindowConfig> windows;
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope;  // glob entries, e.g. "$APPDATA/**"
  DeepLinkConfig deep_link;
  UpdaterConfig updater;
  BuildSettings settings;
  // The plugin-settings map: exactly "deep-link" and "updater".
  nlohmann::json plugin_settings;

  PermissionAuthority permissions;
  FileScopeConfig fs_scope;
  // Every permission and set identifier the catalogues define.
  std::vector<std::string> permission_identifiers;

  std::vector<std::string> bundle_icons;
  std::vector<std::uint8_t> default_window_icon_rgba;  // 32 x 32 x 4
  int default_window_icon_width = 32, default_window_icon_height = 32;

  const AssetTable* assets = nullptr;

  // The user's paths, read from the environment once at start-up
  // (read_user_paths); tests give their own.
  std::optional<std::filesystem::path> data_dir;  // nullopt: the platform gives none
  PathVariables path_variables;
  UserDirs user_dirs;
};

// The texts the context is built from: the ones compiled into the build,
// or others in tests.
struct ConfigSources {
  std::string_view app_json;
  std::string_view settings_json;
  std::string_view settings_name;
  std::string_view update_pubkey_text;                                      // a minisign .pub file
  std::vector<std::pair<std::string_view, std::string_view>> capabilities;  // (name, JSON)
  std::vector<std::pair<std::string_view, std::string_view>> catalogues;
  std::span<const std::uint8_t> window_icon_rgba;
};
ConfigSources builtin_config_sources();

// Throws std::runtime_error when a built-in value fails to parse.
AppContext build_app_context();
AppContext build_app_context_from(const ConfigSources& sources);

// Fills the context's user paths from `env`.
void read_user_paths(AppContext& context, const Env& env);

// The 152-character Base64 form of a minisign public key file: the text of
// its comment line naming the key id (16 hex digits) and its key line, each
// 56 characters and ended by a line feed. Throws std::runtime_error when the
// file is not an Ed25519 minisign public key or names another key id.
std::string encode_update_pubkey(std::string_view pub_file_text);

}  // namespace lumora
