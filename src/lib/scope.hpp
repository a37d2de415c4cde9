// Path scopes ("$HOME/**", "$APPDATA/**"): paths are resolved (symbolic
// links, "..") before they are matched, so nothing leaves a scope by a link.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// Values of the path variables ($HOME, $DOWNLOAD, $DESKTOP, $DOCUMENT,
// $APPDATA); the real ones come from the platform lookups.
using PathVariables = std::map<std::string, std::filesystem::path>;
PathVariables platform_path_variables(const std::string& identifier);

class PathScope {
 public:
  PathScope() = default;
  PathScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
            const PathVariables& vars);
  // Resolves `path` and matches it; nullopt when outside the scope.
  std::optional<std::filesystem::path> admit(const std::filesystem::path& path) const;

 private:
  std::vector<std::string> allow_, deny_;  // expanded, resolved patterns
};

}  // namespace lumora
