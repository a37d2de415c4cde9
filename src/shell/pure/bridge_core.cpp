/*
 * Decides what the window's command bridge may do and answers the commands that need no window. A
 * page message is split by parse_page_call, and route_command then either refuses it or sends it
 * to the host, a core group or a plugin. app_command and path_command answer two of those core
 * groups, with nullopt meaning that the command is not theirs. The rest judges origins and
 * navigations, reads Range headers and redacts log lines. The functions keep no state between
 * calls.
 */
#include "shell/pure/bridge_core.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "host/commands.hpp"

namespace lumora::gtkshell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Empty text and JSON null both become an empty object, and malformed text gives nullopt without
// throwing. Other JSON, such as an array, passes through, so callers must not assume an object.
std::optional<json> parse_args(std::string_view args_json) {
  if (args_json.empty()) return json::object();
  json j = json::parse(args_json.begin(), args_json.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  if (j.is_null()) return json::object();
  return j;
}

CommandResult value(const json& j) { return CommandResult::value(j.dump()); }

// An absent key, a value of another type and arguments that are not an object all give nullopt.
std::optional<std::string> string_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

CommandResult missing(std::string_view command, std::string_view key) {
  return CommandResult::error(invalid_args_text(key, command, "expected a string"));
}

}  // namespace

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool ipc_request_allowed(const char* origin, const char* content_type) {
  if (origin && std::string_view(origin) != kAppOrigin) return false;
  if (!content_type) return false;
  std::string_view type(content_type);
  // Parameters are cut and blanks trimmed, so "Application/JSON ; charset=utf-8" is accepted. With
  // no semicolon, find gives npos and substr keeps the whole text.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  return ascii_lower(type) == "application/json";
}

NavigationVerdict judge_navigation(std::string_view uri) {
  if (is_app_origin(uri)) return NavigationVerdict::Allow;
  // Sixteen characters cover the longest prefix tested below, so a long address is not lowered
  // whole.
  std::string l = ascii_lower(uri.substr(0, 16));
  if (l == "about:blank" || l.starts_with("about:blank") || l.starts_with("about:srcdoc"))
    return NavigationVerdict::Allow;
  if (uri.starts_with("blob:") && is_app_origin(uri.substr(5))) return NavigationVerdict::Allow;
  if (l.starts_with("http://") || l.starts_with("https://"))
    return NavigationVerdict::OpenExternally;
  return NavigationVerdict::Refuse;
}

// Decides between Core and Plugin in route_command; a name missing here is routed as a plugin.
bool is_core_group(std::string_view plugin) {
  static constexpr std::array<std::string_view, 9> kGroups{
      "app", "event", "path", "window", "webview", "image", "menu", "resources", "tray"};
  return std::find(kGroups.begin(), kGroups.end(), plugin) != kGroups.end();
}

Route route_command(std::string_view name, std::string_view window_label, bool app_origin,
                    const PermissionAuthority& permissions) {
  // A new Route starts as Refused, so every early return that only sets error is a refusal.
  Route r;
  if (!app_origin) {
    r.error =
        "command " + std::string(name) + " refused: only the app's own pages may call the host";
    return r;
  }
  if (!name.starts_with("plugin:")) {
    r.kind = Route::Kind::Host;
    r.command = std::string(name);
    return r;
  }
  auto rest = name.substr(7);
  auto bar = rest.find('|');
  // "plugin:fs|read_file" leaves "fs|read_file" with the bar at 2. An empty name or command is
  // refused here, before the permission check; a second bar would stay in the command.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) {
    r.error = "invalid command key " + std::string(name) + ": expected plugin:<name>|<command>";
    return r;
  }
  // The authority is asked with the full key, "plugin:" included, not with the split parts.
  switch (permissions.check(name, window_label, app_origin)) {
    case PermissionAuthority::Verdict::Allowed: break;
    case PermissionAuthority::Verdict::NotAllowed:
      r.error = std::string(name) + " not allowed: the operation is not granted to the page";
      return r;
    case PermissionAuthority::Verdict::WrongWindow:
      r.error = std::string(name) + " not allowed on window \"" + std::string(window_label) + "\"";
      return r;
    case PermissionAuthority::Verdict::RemoteOrigin:
      r.error = std::string(name) + " not allowed for a page of a remote origin";
      return r;
  }
  r.plugin = std::string(rest.substr(0, bar));
  r.command = std::string(rest.substr(bar + 1));
  r.kind = is_core_group(r.plugin) ? Route::Kind::Core : Route::Kind::Plugin;
  return r;
}

std::optional<PageCall> parse_page_call(std::string_view message) {
  if (message.empty() || message.front() != '"') return std::nullopt;
  // Finds the quote that closes the name. A backslash makes the next character literal, so an
  // escaped quote does not end it. In "greet"{"a":1} the loop stops at index 6, and the arguments
  // start at 7.
  std::size_t i = 1;
  bool escaped = false;
  for (; i < message.size(); ++i) {
    char c = message[i];
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '"') {
      break;
    }
  }
  if (i >= message.size()) return std::nullopt;
  json name = json::parse(message.substr(0, i + 1), nullptr, false);
  if (name.is_discarded() || !name.is_string()) return std::nullopt;
  PageCall call;
  call.name = name.get<std::string>();
  // This is a view into the message, which must outlive the call. The arguments are not parsed
  // here and may be empty or malformed.
  call.args_json = message.substr(i + 1);
  return call;
}

// A header that can't be read gives Whole, as if it were absent; Unsatisfiable is kept for
// well-formed ranges that select no byte. For 1000 bytes, "bytes=200-499" gives start 200 and
// length 300, "bytes=900-" gives 900 and 100, and "bytes=-300" gives 700 and 300.
RangeAnswer parse_range_header(std::string_view header, std::uint64_t size) {
  RangeAnswer whole;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  if (ascii_lower(header.substr(0, 6)) != "bytes=") return whole;
  auto spec = trim(header.substr(6));
  // Several ranges: only the first is served, as a single part.
  if (auto comma = spec.find(','); comma != std::string_view::npos)
    spec = trim(spec.substr(0, comma));
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  auto first = trim(spec.substr(0, dash)), last = trim(spec.substr(dash + 1));
  // The whole text must be digits: from_chars takes no sign for an unsigned type, and a number too
  // large for 64 bits reports an error.
  auto number = [](std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  std::uint64_t a = 0, b = 0;
  RangeAnswer r;
  if (first.empty()) {  // suffix: the last b bytes
    if (!number(last, b)) return whole;
    if (b == 0 || size == 0) return {RangeAnswer::Kind::Unsatisfiable, {}};
    // A suffix longer than the file means the whole file; without the clamp size - b would wrap
    // around.
    b = std::min(b, size);
    r.kind = RangeAnswer::Kind::Partial;
    r.range = {size - b, b};
    return r;
  }
  if (!number(first, a)) return whole;
  if (last.empty()) {
    // An open end skips the b < a test, so "bytes=1000-" on 1000 bytes reaches the Unsatisfiable
    // check below instead of giving Whole.
    b = size == 0 ? 0 : size - 1;
  } else if (!number(last, b) || b < a) {
    return whole;
  }
  if (a >= size) return {RangeAnswer::Kind::Unsatisfiable, {}};
  // Here a < size, so size - 1 can't wrap, and the clamp also keeps b - a + 1 from overflowing
  // when the header names a huge end.
  b = std::min(b, size - 1);
  r.kind = RangeAnswer::Kind::Partial;
  r.range = {a, b - a + 1};
  return r;
}

namespace {

// The line percent-decoded, with the span of the original line each byte
// came from, so that secrets found in the decoded text are cut out of the
// line as it was written.
struct DecodedLine {
  std::string text;
  // One half-open span per byte of text; both members must keep the same length.
  std::vector<std::pair<std::size_t, std::size_t>> from;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes one layer of percent encoding and tells whether anything changed. A decoded byte takes
// the span from the first to the last byte of its escape, so across rounds "%2574" becomes "%74"
// and then "t" with span 0 to 5. Incomplete or non-hex escapes are copied unchanged.
bool decode_round(DecodedLine& d) {
  DecodedLine next;
  next.text.reserve(d.text.size());
  next.from.reserve(d.text.size());
  bool changed = false;
  for (std::size_t i = 0; i < d.text.size(); ++i) {
    int hi = -1, lo = -1;
    if (d.text[i] == '%' && i + 2 < d.text.size() && (hi = hex_digit(d.text[i + 1])) >= 0 &&
        (lo = hex_digit(d.text[i + 2])) >= 0) {
      next.text.push_back(static_cast<char>(hi * 16 + lo));
      next.from.emplace_back(d.from[i].first, d.from[i + 2].second);
      i += 2;
      changed = true;
    } else {
      next.text.push_back(d.text[i]);
      next.from.push_back(d.from[i]);
    }
  }
  if (changed) d = std::move(next);
  return changed;
}

// A plus counts as a blank because form encoding writes spaces that way.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '+';
}
// The backslash is included so that quotes escaped inside a JSON string, as in \"token\":\"S\",
// are stepped over too.
bool is_quote(char c) { return c == '"' || c == '\'' || c == '\\'; }
bool ends_link(char c) { return is_blank(c) || c == '"' || c == '\''; }
bool ends_value(char c) {
  return is_blank(c) || is_quote(c) || c == '&' || c == ',' || c == '}' || c == ';';
}

struct Cut {
  std::size_t begin, end;  // in the decoded text
  std::string_view replacement;
};

// Where the secrets of the decoded text `d` are (lower-cased copy `l`).
std::vector<Cut> find_secrets(const std::string& d, const std::string& l) {
  std::vector<Cut> cuts;
  const std::size_t n = d.size();
  auto at = [&](std::size_t i, std::string_view word) {
    // Near the end compare sees fewer characters and reports a mismatch, so no separate bounds
    // test is needed; i must not exceed n.
    return l.compare(i, word.size(), word) == 0;
  };
  auto skip = [&](std::size_t j, auto pred) {
    while (j < n && pred(d[j])) ++j;
    return j;
  };
  auto blank_or_quote = [](char c) { return is_blank(c) || is_quote(c); };
  auto value_end = [&](std::size_t j) {
    while (j < n && !ends_value(d[j])) ++j;
    return j;
  };
  std::size_t i = 0;
  while (i < n) {
    // A lumora: link (a sign-in return link may carry the token). The app's
    // own script addresses stay readable unless they carry a query.
    if (at(i, "lumora:")) {
      std::size_t end = i;
      while (end < n && !ends_link(d[end])) ++end;
      std::string_view link = std::string_view(d).substr(i, end - i);
      std::string_view lower = std::string_view(l).substr(i, end - i);
      bool own = lower.starts_with("lumora://localhost/") &&
                 link.find_first_of("?#") == std::string_view::npos;
      bool key_like = link.find_first_of("/?=#\\") == std::string_view::npos;  // lumora:paper-tabs
      if (!own && !key_like) cuts.push_back({i, end, "lumora:[redacted]"});
      i = end;
      continue;
    }
    // token=S, "token": "S", authorization: Basic S
    bool token = at(i, "token"), auth = !token && at(i, "authorization");
    if (token || auth) {
      std::size_t j = skip(i + (token ? 5 : 13), blank_or_quote);
      if (j < n && (d[j] == '=' || d[j] == ':')) {
        j = skip(j + 1, blank_or_quote);
        if (auth) {
          // The scheme's name stays; what follows it is the secret.
          for (std::string_view scheme :
               {"basic", "bearer", "digest", "negotiate", "ntlm", "token"}) {
            // Without this step the value would end at the blank after "Basic", and the secret
            // behind it would stay in the line.
            if (at(j, scheme) && j + scheme.size() < n && is_blank(d[j + scheme.size()])) {
              j = skip(j + scheme.size(), is_blank);
              break;
            }
          }
        }
        std::size_t end = value_end(j);
        cuts.push_back({j, end, "[redacted]"});
        // An empty value, as in "token=&x", still gets a cut that inserts the marker; j + 1 then
        // makes sure the scan moves forward.
        i = std::max(end, j + 1);
        continue;
      }
    } else if (at(i, "bearer") && i + 6 < n && is_blank(d[i + 6])) {
      std::size_t j = skip(i + 6, blank_or_quote);
      std::size_t end = value_end(j);
      cuts.push_back({j, end, "[redacted]"});
      i = std::max(end, j + 1);
      continue;
    }
    ++i;
  }
  return cuts;
}

}  // namespace

std::string redact_log_line(std::string_view line) {
  DecodedLine d;
  d.text.assign(line);
  d.from.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) d.from.emplace_back(i, i + 1);
  // Secrets hide behind repeated encoding too; a line encoded deeper than
  // anything real is dropped whole.
  constexpr int kRounds = 8;
  int rounds = 0;
  // Eight decoding rounds are accepted; a ninth that still changes the text drops the line.
  while (decode_round(d))
    if (++rounds > kRounds) return "[redacted: a percent-encoded line nested too deep]";
  std::vector<Cut> cuts = find_secrets(d.text, ascii_lower(d.text));
  std::string out;
  out.reserve(line.size());
  std::size_t pos = 0;
  for (const auto& c : cuts) {
    // Maps the cut back to the written line. "%74oken=abc" decodes to "token=abc" with the cut at
    // 6 to 9, which is 8 to 11 here, so the result is "%74oken=[redacted]". A value missing at the
    // very end has no span and is placed at the end of the line.
    std::size_t begin = c.begin < d.from.size() ? d.from[c.begin].first : line.size();
    std::size_t end = c.end > c.begin ? d.from[c.end - 1].second : begin;
    // Keeps pos from moving back and begin - pos from wrapping.
    if (begin < pos) continue;
    out.append(line.substr(pos, begin - pos));
    out.append(c.replacement);
    pos = end;
  }
  out.append(line.substr(pos));
  return out;
}

std::optional<CommandResult> app_command(std::string_view command, std::string_view args_json,
                                         const AppInfo& info) {
  (void)args_json;
  if (command == "name") return value(info.name);
  if (command == "version") return value(info.version);
  if (command == "identifier") return value(info.identifier);
  if (command == "bundle_type") return value(nullptr);
  if (command == "supports_multiple_windows") return value(false);
  if (command == "register_listener" || command == "remove_listener") return value(nullptr);
  // Any longer name with this suffix gets the shell version; plain "version" was answered above
  // and "_version" alone is not accepted.
  if (command.size() > 8 && command.substr(command.size() - 8) == "_version")
    return value(info.shell_version);
  return std::nullopt;
}

namespace {

// Works on the text alone, without touching the disk, so symbolic links are not followed.
// "a/b/../c/" becomes "a/c", "/" keeps its slash and an empty path becomes ".".
fs::path normalize_lexically(const fs::path& p) {
  fs::path n = p.lexically_normal();
  std::string s = n.string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? fs::path(".") : fs::path(s);
}

// The result points into d and is valid only as long as d is. A directory that is known but empty
// gives nullptr, just like an unknown name.
const fs::path* directory_by_name(std::string_view name, const PathDirs& d) {
  struct Entry {
    std::string_view name;
    const fs::path* dir;
  };
  const std::array<Entry, 14> table{{{"Home", &d.home},
                                     {"AppData", &d.app_data},
                                     {"AppLocalData", &d.app_data},
                                     {"AppConfig", &d.app_config},
                                     {"AppCache", &d.app_cache},
                                     {"AppLog", &d.app_log},
                                     {"Download", &d.download},
                                     {"Desktop", &d.desktop},
                                     {"Document", &d.document},
                                     {"Temp", &d.temp},
                                     {"Cache", &d.cache},
                                     {"Config", &d.config},
                                     {"Data", &d.data},
                                     {"Resource", &d.resource}}};
  for (const auto& e : table)
    if (e.name == name) return e.dir->empty() ? nullptr : e.dir;
  return nullptr;
}

}  // namespace

std::optional<CommandResult> path_command(std::string_view command, std::string_view args_json,
                                          const PathDirs& dirs) {
  static constexpr std::array<std::string_view, 8> kCommands{
      "join",        "resolve", "resolve_directory", "normalize",
      "is_absolute", "dirname", "basename",          "extname"};
  // Foreign commands leave before the arguments are parsed, so they give nullopt even with bad
  // JSON. A new command needs an entry in this list as well as a branch below.
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end())
    return std::nullopt;
  auto parsed = parse_args(args_json);
  if (!parsed)
    return CommandResult::error("invalid args for command `" + std::string(command) +
                                "`: not JSON");
  const json& args = *parsed;
  auto paths_arg = [&](std::vector<std::string>& out) {
    // On JSON that is not an object find returns end(), so an array or number ends in the error
    // for "paths".
    auto it = args.find("paths");
    if (it == args.end() || !it->is_array()) return false;
    for (const auto& p : *it) {
      if (!p.is_string()) return false;
      out.push_back(p.get<std::string>());
    }
    return true;
  };
  if (command == "join" || command == "resolve") {
    std::vector<std::string> parts;
    if (!paths_arg(parts))
      return CommandResult::error(
          invalid_args_text("paths", command, "expected an array of strings"));
    fs::path p;
    // The /= operator starts afresh at an absolute part: "a", "/b", "c" gives "/b/c". An empty
    // list ends as "." for join and as the working directory for resolve.
    for (const auto& part : parts) p /= part;
    if (command == "resolve" && p.is_relative()) p = fs::current_path() / p;
    return value(normalize_lexically(p).string());
  }
  if (command == "resolve_directory") {
    auto name = string_arg(args, "directory");
    if (!name) return missing(command, "directory");
    const fs::path* dir = directory_by_name(*name, dirs);
    if (!dir) return CommandResult::error("unknown path: " + *name);
    fs::path p = *dir;
    // The sub-path is optional; when absent, empty or not a string, the directory itself is
    // returned.
    if (auto sub = string_arg(args, "path"); sub && !sub->empty()) p /= *sub;
    return value(normalize_lexically(p).string());
  }
  auto path = string_arg(args, "path");
  if (!path) return missing(command, "path");
  fs::path p(*path);
  if (command == "normalize")
    return value(path->empty() ? std::string(".") : normalize_lexically(p).string());
  if (command == "is_absolute") return value(p.is_absolute());
  if (command == "dirname") {
    // Normalizing first drops a trailing slash, so "/a/b/" gives "/a" and not "/a/b". A single
    // relative name has no parent and fails, while "/" is its own parent.
    fs::path parent = normalize_lexically(p).parent_path();
    if (parent.empty()) return CommandResult::error("path has no parent");
    return value(parent.string());
  }
  if (command == "basename") {
    std::string name = normalize_lexically(p).filename().string();
    if (name.empty() || name == "/") return CommandResult::error("path has no basename");
    // The suffix is compared as plain text, dot included: ".txt" turns "report.txt" into "report",
    // "txt" leaves "report.". A name equal to the suffix is kept, so the result is never empty.
    if (auto ext = string_arg(args, "ext");
        ext && !ext->empty() && name.size() > ext->size() &&
        name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
      name.resize(name.size() - ext->size());
    return value(name);
  }
  if (command == "extname") {
    // The path is not normalized here, so a trailing slash leaves no file name and gives the
    // error. ".profile" has no extension by the library's rules, "a." yields a lone dot and fails
    // too, and "x.tar.gz" gives "gz".
    std::string ext = p.filename().extension().string();
    if (ext.size() < 2) return CommandResult::error("path has no extension");
    return value(ext.substr(1));
  }
  return std::nullopt;
}

}  // namespace lumora::gtkshell
