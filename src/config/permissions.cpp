/*
 * Looks up whether a page call may run, by operation key, window label and origin, and words the
 * refusal. The constructor indexes the grants by key; check walks the grants filed under one key,
 * and its verdict is what refusal_message turns into text.
 */
#include "config/permissions.hpp"

#include "base/glob.hpp"

namespace lumora {

PermissionAuthority::PermissionAuthority(std::vector<Grant> grants) : grants_(std::move(grants)) {
  // Positions rather than pointers are stored, so the index stays valid when the whole object is
  // copied.
  for (std::size_t i = 0; i < grants_.size(); ++i) by_key_[grants_[i].key].push_back(i);
}

PermissionAuthority::Verdict PermissionAuthority::check(std::string_view key,
                                                        std::string_view window_label,
                                                        bool local_origin) const {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return Verdict::NotAllowed;
  bool window_matched = false;
  for (std::size_t i : it->second) {
    const Grant& g = grants_[i];
    bool window_ok = false;
    for (const auto& pattern : g.windows)
      if (glob_match(pattern, window_label)) window_ok = true;
    if (!window_ok) continue;
    window_matched = true;
    // A remote page refused by this grant still gets a chance with later grants of the same key.
    if (local_origin || !g.local_only) return Verdict::Allowed;
  }
  // With a single local-only grant for "main", a remote "main" gets RemoteOrigin and a window
  // "other" gets WrongWindow.
  return window_matched ? Verdict::RemoteOrigin : Verdict::WrongWindow;
}

std::vector<std::string> PermissionAuthority::keys() const {
  std::vector<std::string> out;
  out.reserve(by_key_.size());
  for (const auto& [k, _] : by_key_) out.push_back(k);
  return out;
}

std::string refusal_message(PermissionAuthority::Verdict verdict, std::string_view key,
                            std::string_view window_label) {
  std::string k(key), w(window_label);
  switch (verdict) {
    case PermissionAuthority::Verdict::Allowed: return {};
    case PermissionAuthority::Verdict::NotAllowed: return k + " not allowed";
    case PermissionAuthority::Verdict::WrongWindow:
      return k + " not allowed on window \"" + w + "\"";
    case PermissionAuthority::Verdict::RemoteOrigin: return k + " not allowed from a remote origin";
  }
  return k + " not allowed";
}

}  // namespace lumora
