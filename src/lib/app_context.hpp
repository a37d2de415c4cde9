// The build-time configuration context, built once per process by
// build_app_context() on its own thread and then only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/permissions.hpp"
#include "lib/semver.hpp"

namespace lumora {

struct AssetTable;  // lib/assets.hpp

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

// Settings compiled into the build (R7: release or test values).
struct BuildSettings {
  std::string local_user_email;
  std::string update_server_base_url;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string description;
  std::vector<std::string> authors;

  std::vector<WindowConfig> windows;
  std::vector<std::string> asset_scope;  // glob entries, e.g. "$APPDATA/**"
  DeepLinkConfig deep_link;
  UpdaterConfig updater;
  BuildSettings settings;

  PermissionAuthority permissions;
  FileScopeConfig fs_scope;

  std::vector<std::string> bundle_icons;
  std::vector<std::uint8_t> default_window_icon_rgba;  // 32 x 32 x 4
  int default_window_icon_width = 32, default_window_icon_height = 32;

  const AssetTable* assets = nullptr;
};

// Throws std::runtime_error when a built-in value fails to parse.
AppContext build_app_context();

}  // namespace lumora
