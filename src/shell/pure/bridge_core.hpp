// Display-free pieces of the window's command bridge: routing of command
// names, permission refusals, byte ranges, page log redaction and the core
// command groups that need no window. Kept apart from GTK so they are
// tested without a display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "host/shell.hpp"

namespace lumora::gtkshell {

inline constexpr std::string_view kAppOrigin = "lumora://localhost";

// True when `uri` belongs to the app's own origin (lumora://localhost/...).
bool is_app_origin(std::string_view uri);

// Whether a request on the command path (lumora://localhost/__ipc/...) may
// be answered, from its Origin and Content-Type headers (null when absent).
// The app's pages and workers send no Origin here, and neither does a frame
// of another origin in no-cors mode, so a JSON body type is required too: a
// no-cors request cannot carry it, and a cross-origin one that does names
// its origin.
bool ipc_request_allowed(const char* origin, const char* content_type);

// What to do with a navigation the page (or a link) asks for.
enum class NavigationVerdict { Allow, OpenExternally, Refuse };
NavigationVerdict judge_navigation(std::string_view uri);

// Core command groups answered by the shell itself.
bool is_core_group(std::string_view plugin);

struct Route {
  enum class Kind { Host, Core, Plugin, Refused };
  Kind kind = Kind::Refused;
  std::string plugin;   // "fs" of "plugin:fs|read_file"
  std::string command;  // "read_file", or the host command's name
  std::string error;    // Refused: the rejection text
};

// Routes one page call. Host commands need the app's origin only; every
// "plugin:" key also passes the permission authority for (window, origin).
Route route_command(std::string_view name, std::string_view window_label, bool app_origin,
                    const PermissionAuthority& permissions);

// A page message: a JSON string literal holding the command name, directly
// followed by the JSON text of the arguments. nullopt when malformed.
struct PageCall {
  std::string name;
  std::string_view args_json;
};
std::optional<PageCall> parse_page_call(std::string_view message);

// One byte range of a file of `size` bytes from a "Range" header.
struct ByteRange {
  std::uint64_t start = 0, length = 0;
};
struct RangeAnswer {
  enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
  ByteRange range;
};
RangeAnswer parse_range_header(std::string_view header, std::uint64_t size);

// Page console line with sign-in links and tokens blanked out.
std::string redact_log_line(std::string_view line);

// "app" group: name, version, identifier, ... (no window needed).
struct AppInfo {
  std::string name, version, identifier, shell_version;
};
std::optional<CommandResult> app_command(std::string_view command, std::string_view args_json,
                                         const AppInfo& info);

// "path" group. `dirs` answers resolve_directory by directory name.
struct PathDirs {
  std::filesystem::path home, app_data, app_config, app_cache, app_log, download, desktop, document,
      temp, cache, config, data, runtime, resource;
};
std::optional<CommandResult> path_command(std::string_view command, std::string_view args_json,
                                          const PathDirs& dirs);

inline constexpr std::string_view kNotSupported = "not supported on this platform";

}  // namespace lumora::gtkshell
