// The page's allow-list of shell operations and the file scopes.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct FileScopeConfig {
  std::vector<std::string> allow;  // "$HOME/**", ...
  std::vector<std::string> deny;
};

struct Grant {
  std::string key;                   // "plugin:fs|read_file"
  std::vector<std::string> windows;  // glob patterns, {"main"}
  bool local_only = true;
};

class PermissionAuthority {
 public:
  enum class Verdict { Allowed, NotAllowed, WrongWindow, RemoteOrigin };
  PermissionAuthority() = default;
  explicit PermissionAuthority(std::vector<Grant> grants);
  Verdict check(std::string_view key, std::string_view window_label, bool local_origin) const;
  std::size_t key_count() const;
  const std::vector<Grant>& grants() const { return grants_; }

 private:
  std::vector<Grant> grants_;
};

}  // namespace lumora
