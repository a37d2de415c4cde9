// Path scopes ("$HOME/**", "$APPDATA/**"): paths are resolved (symbolic
// links, "..") before they are matched, so nothing leaves a scope by a link.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/xdg.hpp"

namespace lumora {

struct AppContext;  // config/app_context.hpp

// Values of the path variables ($HOME, $DOWNLOAD, $DESKTOP, $DOCUMENT,
// $APPDATA); the real ones come from the platform lookups in `env` and the
// user's user-dirs.dirs. A variable the platform cannot give is left out,
// and patterns using it admit nothing.
using PathVariables = std::map<std::string, std::filesystem::path>;
PathVariables platform_path_variables(const std::string& identifier, const Env& env);

// The names patterns may use, without "$".
const std::vector<std::string>& path_variable_names();

// Resolves an absolute path the way the kernel would walk it: symbolic links
// of the existing part are followed, ".." is applied to the resolved parent,
// and a missing tail is kept as normalised text. nullopt for a relative path
// or a link loop.
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path);

class PathScope {
 public:
  PathScope() = default;
  PathScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
            const PathVariables& vars);
  // Resolves `path` and matches it; nullopt when outside the scope. Callers
  // operate on the returned (resolved) path, never on the one they were given.
  std::optional<std::filesystem::path> admit(const std::filesystem::path& path) const;

 private:
  std::vector<std::string> allow_, deny_;  // expanded, resolved patterns
  bool closed_ = false;                    // a deny entry could not be expanded
};

// The file-system plugin's global scope and the asset scheme's scope of a
// context, with the context's values of the path variables.
PathScope fs_path_scope(const AppContext& context);
PathScope asset_path_scope(const AppContext& context);

}  // namespace lumora
