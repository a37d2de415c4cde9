// The page's allow-list of shell operations and the file scopes.
#pragma once
#include <map>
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

// Decides every "plugin:" call of a page. Host commands are not its business:
// a key that does not start with "plugin:" is simply not on the list.
class PermissionAuthority {
 public:
  enum class Verdict { Allowed, NotAllowed, WrongWindow, RemoteOrigin };
  PermissionAuthority() = default;
  explicit PermissionAuthority(std::vector<Grant> grants);
  Verdict check(std::string_view key, std::string_view window_label, bool local_origin) const;
  std::size_t key_count() const { return by_key_.size(); }
  // The granted keys, sorted.
  std::vector<std::string> keys() const;
  const std::vector<Grant>& grants() const { return grants_; }

 private:
  std::vector<Grant> grants_;
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_key_;
};

// Error text for a refused call, as the page's promise receives it.
std::string refusal_message(PermissionAuthority::Verdict verdict, std::string_view key,
                            std::string_view window_label);

}  // namespace lumora
