/*
 * Turns allow and deny patterns into absolute globs and decides whether a path falls inside them.
 * The constructor passes each pattern through expand, which replaces a leading variable and
 * resolves the literal part with resolve_path; admit sends the requested path through the same
 * resolve_path, so both sides are compared in resolved form. The variable values must be gathered
 * before a scope is built. Links in a pattern are followed once, at construction, and links in a
 * requested path at each admit call.
 */
#include "config/scope.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "base/glob.hpp"
#include "config/app_context.hpp"

namespace fs = std::filesystem;

namespace lumora {
namespace {

// $HOME, else the password database's entry.
std::optional<fs::path> home_dir(const Env& env) {
  if (auto h = absolute_env(env, "HOME")) return h;
  // The entry counts only when it is an absolute path, since expand rejects a variable with a
  // relative value.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

// The user's folders from user-dirs.dirs (XDG_DOWNLOAD_DIR="$HOME/Downloads").
std::map<std::string, fs::path> read_user_dirs(const fs::path& home, const Env& env) {
  std::map<std::string, fs::path> out;
  fs::path config = absolute_env(env, "XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  // A file that cannot be opened ends the loop at once, and the empty map makes the caller use its
  // fallback folders.
  while (std::getline(in, line)) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) continue;
    std::string key = line.substr(start, eq - start);
    std::string value = line.substr(eq + 1);
    if (value.size() < 2 || value.front() != '"') continue;
    std::size_t close = value.find('"', 1);
    if (close == std::string::npos) continue;
    value = value.substr(1, close - 1);
    fs::path p;
    // "$HOME" must be a whole component: "$HOME/Downloads" leaves "Downloads" from index 6, a bare
    // "$HOME" means the home itself, and "$HOMEX/a" is skipped.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
      p = home / value.substr(value.size() > 5 ? 6 : 5);
    else if (!value.empty() && value[0] == '/')
      p = value;
    else
      continue;
    out[key] = p.lexically_normal();
  }
  return out;
}

// Literal leading components of a pattern (before the first glob character).
std::size_t literal_prefix_end(const std::string& pattern) {
  // The cut falls on a slash so that a component containing a glob character stays whole: in
  // "/docs/a*.txt" the first one is at 7 and the result is 5, leaving "/a*.txt" as the pattern
  // part.
  std::size_t first_meta = pattern.find_first_of("*?[\\");
  if (first_meta == std::string::npos) return pattern.size();
  std::size_t slash = pattern.rfind('/', first_meta);
  return slash == std::string::npos ? 0 : slash;
}

// "$NAME/rest" with NAME a known variable, resolved so that a link in the
// user's folders (Documents -> /data/docs) is matched by what it points to.
// The variable's value and the literal leading components are a path, not a
// pattern: they are escaped so that a directory named "d*" or "[ab]" matches
// only itself.
std::optional<std::string> expand(const std::string& pattern, const PathVariables& vars) {
  std::string literal, rest = pattern;
  if (!rest.empty() && rest[0] == '$') {
    std::size_t end = rest.find('/');
    std::string name = rest.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    auto it = vars.find(name);
    // An unknown name gives nullopt, which the constructor treats differently for allow and deny
    // entries.
    if (it == vars.end() || !it->second.is_absolute()) return std::nullopt;
    literal = it->second.string();
    rest = end == std::string::npos ? "" : rest.substr(end);
  } else if (rest.empty() || rest[0] != '/') {
    return std::nullopt;
  }
  std::size_t cut = literal_prefix_end(rest);
  literal += rest.substr(0, cut);
  rest = rest.substr(cut);  // empty or begins with "/"
  auto resolved = resolve_path(literal.empty() ? "/" : literal);
  if (!resolved) return std::nullopt;
  std::string base = glob_escape(resolved->string());
  if (rest.empty()) return base;
  return base == "/" ? rest : base + rest;
}

}  // namespace

const std::vector<std::string>& path_variable_names() {
  static const std::vector<std::string> names = {"HOME", "DOWNLOAD", "DESKTOP", "DOCUMENT",
                                                 "APPDATA"};
  return names;
}

PathVariables platform_path_variables(const std::string& identifier, const Env& env) {
  PathVariables vars;
  // Without a home directory the four folder variables are left out together, while APPDATA is
  // still looked up on its own.
  if (auto home = home_dir(env)) {
    vars["HOME"] = *home;
    auto dirs = read_user_dirs(*home, env);
    auto pick = [&](const char* key, const char* fallback) {
      auto it = dirs.find(key);
      return it != dirs.end() ? it->second : *home / fallback;
    };
    vars["DOWNLOAD"] = pick("XDG_DOWNLOAD_DIR", "Downloads");
    vars["DESKTOP"] = pick("XDG_DESKTOP_DIR", "Desktop");
    vars["DOCUMENT"] = pick("XDG_DOCUMENTS_DIR", "Documents");
  }
  if (auto data = app_data_dir(env, identifier)) vars["APPDATA"] = *data;
  return vars;
}

// Works through a queue of components, and a link puts its target's components at the front. For
// /a/l/x with l pointing to ../b, resolved is /a when the queue becomes "..", "b", "x", and the
// result is /b/x.
std::optional<fs::path> resolve_path(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::deque<std::string> todo;
  for (const auto& c : path.relative_path()) todo.push_back(c.string());
  fs::path resolved = "/";
  int links = 0;
  while (!todo.empty()) {
    std::string comp = std::move(todo.front());
    todo.pop_front();
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // The parent of the root is the root itself, so surplus ".." components cannot climb above
      // it.
      resolved = resolved.parent_path();
      continue;
    }
    fs::path next = resolved / comp;
    struct stat st;
    if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // The limit counts links over the whole walk, not nested ones: the 41st link fails the path,
      // which also ends a loop.
      if (++links > 40) return std::nullopt;
      // The reported size can be 0 for some links, hence the 256. A result that fills the buffer
      // may have been cut short, so the buffer is doubled and the link read again; the spare byte
      // lets a target of the reported size pass first time.
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
      ssize_t n;
      while ((n = readlink(next.c_str(), target.data(), target.size())) >=
             static_cast<ssize_t>(target.size()))
        target.resize(target.size() * 2);
      if (n < 0) return std::nullopt;
      target.resize(static_cast<std::size_t>(n));
      fs::path t(target);
      std::deque<std::string> prefix;
      for (const auto& c : t.relative_path()) prefix.push_back(c.string());
      todo.insert(todo.begin(), prefix.begin(), prefix.end());
      // An absolute target restarts from the root; a relative one goes on from the directory
      // holding the link, because the link's own name was never added to resolved.
      if (t.is_absolute()) resolved = "/";
      continue;
    }
    // Existing entries and a missing tail alike: a missing name cannot be a
    // link, and a later ".." pops it again before anything real is walked.
    resolved = std::move(next);
  }
  return resolved;
}

PathScope::PathScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                     const PathVariables& vars) {
  // An allow entry that cannot be expanded is dropped, which can only narrow the scope.
  for (const auto& p : allow)
    if (auto e = expand(p, vars)) allow_.push_back(*e);
  // A deny entry that cannot be placed must not widen the scope.
  for (const auto& p : deny) {
    if (auto e = expand(p, vars))
      deny_.push_back(*e);
    else
      closed_ = true;
  }
}

PathScope fs_path_scope(const AppContext& context) {
  return PathScope(context.fs_scope.allow, context.fs_scope.deny, context.path_variables);
}

PathScope asset_path_scope(const AppContext& context) {
  return PathScope(context.asset_scope, {}, context.path_variables);
}

std::optional<fs::path> PathScope::admit(const fs::path& path) const {
  // One deny entry that could not be expanded refuses every path, whatever the allow list says.
  if (closed_) return std::nullopt;
  auto resolved = resolve_path(path);
  if (!resolved) return std::nullopt;
  const std::string text = resolved->string();
  // Deny patterns are tried first, so a path matching both lists is refused. With no allow
  // patterns nothing is admitted.
  for (const auto& d : deny_)
    if (glob_match_path(d, text)) return std::nullopt;
  for (const auto& a : allow_)
    if (glob_match_path(a, text)) return resolved;
  return std::nullopt;
}

}  // namespace lumora
