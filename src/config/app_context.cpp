/*
 * Builds the application context from JSON texts and a public key, and throws at the first value
 * that is missing or malformed, so a context that is returned has passed every check.
 * build_app_context_from reads app.json first, then the build settings, then the plugin section,
 * whose updater endpoint needs a base URL from the settings. Last, the permission catalogues are
 * loaded and the capabilities resolved against them into grants and file scopes. The user's paths
 * are not part of this: read_user_paths fills them in a separate, later step.
 */
#include "config/app_context.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/base64.hpp"
#include "base/glob.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "config/scope.hpp"
#include "lumora_config_data.hpp"

using nlohmann::json;

namespace lumora {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

json parse_json(std::string_view text, std::string_view what) {
  try {
    // JSON library exceptions do not derive from std::runtime_error, so they are rethrown as one,
    // with the name of the text in front.
    return json::parse(text);
  } catch (const json::exception& e) {
    fail(std::string(what) + ": " + e.what());
  }
}

// Typed access with the path in the error, so a broken config file says where.
const json& at(const json& obj, const std::string& key, std::string_view where) {
  if (!obj.is_object() || !obj.contains(key))
    fail(std::string(where) + ": missing \"" + key + "\"");
  // The reference points into `obj`, so the parsed document must stay alive while the result is
  // used.
  return obj.at(key);
}
std::string str(const json& obj, const std::string& key, std::string_view where) {
  const json& v = at(obj, key, where);
  if (!v.is_string()) fail(std::string(where) + ": \"" + key + "\" is not a string");
  return v.get<std::string>();
}
// An empty list is accepted; callers that need an entry check for that themselves.
std::vector<std::string> str_list(const json& v, std::string_view where) {
  if (!v.is_array()) fail(std::string(where) + ": not a list");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) fail(std::string(where) + ": not a list of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}
template <class T>
void opt(const json& obj, const char* key, T& out) {
  // A missing key keeps the default already in `out`. A present key of the wrong type, null
  // included, throws a json exception, which load_window turns into its own error.
  if (obj.contains(key)) out = obj.at(key).get<T>();
}

std::string to_upper_hex(std::string_view s) {
  std::string out = std::string(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Window patterns pass `path` as false and get only the syntax check. Path patterns must also
// begin with "/" or a known variable.
void check_glob(const std::string& pattern, bool path, std::string_view where) {
  if (!glob_valid(pattern)) fail(std::string(where) + ": bad glob pattern \"" + pattern + "\"");
  if (!path) return;
  if (!pattern.empty() && pattern[0] == '$') {
    std::string name = pattern.substr(
        1, pattern.find('/') == std::string::npos ? std::string::npos : pattern.find('/') - 1);
    const auto& names = path_variable_names();
    if (std::find(names.begin(), names.end(), name) == names.end())
      fail(std::string(where) + ": unknown path variable in \"" + pattern + "\"");
  } else if (pattern.empty() || pattern[0] != '/') {
    fail(std::string(where) + ": path pattern is neither absolute nor a variable: \"" + pattern +
         "\"");
  }
}

std::string checked_url(const std::string& text, bool https_only, std::string_view where) {
  auto url = parse_url(text);
  // parse_url has lowered the scheme, so "HTTPS" in capitals passes too. The text itself is
  // returned unchanged.
  if (!url || (url->scheme != "https" && (https_only || url->scheme != "http")))
    fail(std::string(where) + ": not a valid " + (https_only ? "HTTPS" : "HTTP(S)") + " URL: \"" +
         text + "\"");
  return text;
}

// The permission catalogues: groups ("core:window", "fs") with their
// commands, explicit permissions and sets.
struct Catalogue {
  // A group without a plugin can still hold sets that refer to other groups, but resolve() fails
  // when it would have to grant a command of its own.
  struct Group {
    std::string identifier;
    std::optional<std::string> plugin;
    std::set<std::string> commands;
    json permissions = json::object();
    json sets = json::object();
  };
  // Keyed by group identifier, which may contain a colon itself.
  std::map<std::string, Group> groups;

  // Collects the result over a whole tree of nested sets. A command reached by several routes is
  // kept once.
  struct Resolved {
    std::set<std::pair<std::string, std::string>> commands;  // (plugin, command)
    bool scope = false;                                      // carries a path scope
  };

  // `allow_name` must start with "allow-", whose 6 characters are cut off: "allow-set-title" gives
  // "set_title".
  static std::string command_of(std::string_view allow_name) {
    std::string cmd(allow_name.substr(6));
    std::replace(cmd.begin(), cmd.end(), '-', '_');
    return cmd;
  }

  // Adds what `id` grants to `out`, calling itself for the members of a set. A name is looked up
  // among the sets, then the explicit permissions, then the names derived from commands, and the
  // first match wins. `stack` holds only the sets being expanded at the moment, so reaching a set
  // twice through different branches is fine, while reaching it from inside itself fails instead
  // of recursing without end.
  void resolve(const std::string& id, Resolved& out, std::vector<std::string>& stack) const {
    if (std::find(stack.begin(), stack.end(), id) != stack.end())
      fail("permission set cycle at " + id);
    // The last colon separates the name, as groups can have colons: "core:window:allow-close" is
    // "allow-close" in "core:window".
    std::size_t colon = id.rfind(':');
    if (colon == std::string::npos) fail("permission identifier without a plugin: " + id);
    auto git = groups.find(id.substr(0, colon));
    if (git == groups.end()) fail("unknown permission " + id);
    const Group& g = git->second;
    const std::string name = id.substr(colon + 1);
    auto add = [&](const std::string& cmd) {
      if (!g.plugin) fail("permission " + id + " grants a command without a plugin");
      out.commands.emplace(*g.plugin, cmd);
    };
    if (g.sets.contains(name)) {
      stack.push_back(id);
      const json& set = g.sets.at(name);
      if (set.contains("permissions"))
        for (const auto& member : str_list(set.at("permissions"), id)) {
          // A member without a colon belongs to this group; one with a colon is taken as a full
          // identifier.
          std::string full =
              member.find(':') == std::string::npos ? g.identifier + ":" + member : member;
          resolve(full, out, stack);
        }
      if (set.contains("commands"))
        for (const auto& cmd : str_list(set.at("commands"), id)) add(cmd);
      stack.pop_back();
    } else if (g.permissions.contains(name)) {
      const json& p = g.permissions.at(name);
      if (p.contains("commands"))
        for (const auto& cmd : str_list(p.at("commands"), id)) add(cmd);
      // Set but never cleared, so one scoped member is enough for a whole set to accept path
      // entries.
      if (p.value("scope", false)) out.scope = true;
    } else if (name.rfind("allow-", 0) == 0 && g.commands.count(command_of(name))) {
      add(command_of(name));
    } else {
      fail("unknown permission " + id);
    }
  }

  std::vector<std::string> identifiers() const {
    std::vector<std::string> out;
    for (const auto& [gid, g] : groups) {
      for (const auto& [name, _] : g.sets.items()) out.push_back(gid + ":" + name);
      for (const auto& [name, _] : g.permissions.items()) out.push_back(gid + ":" + name);
      for (const auto& cmd : g.commands) {
        // The reverse of command_of(): "set_title" is listed as "allow-set-title".
        std::string perm = cmd;
        std::replace(perm.begin(), perm.end(), '_', '-');
        out.push_back(gid + ":allow-" + perm);
      }
    }
    std::sort(out.begin(), out.end());
    // A derived name may also be defined explicitly and so occur twice. std::unique drops only
    // neighbours, hence the sort before it.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

Catalogue load_catalogues(const ConfigSources& src) {
  Catalogue cat;
  for (const auto& [name, text] : src.catalogues) {
    std::string where = "catalogue " + std::string(name);
    json doc = parse_json(text, where);
    // A catalogue may be a single group instead of a list; it is wrapped so that the loop below
    // handles both.
    if (doc.is_object()) doc = json::array({doc});
    if (!doc.is_array()) fail(where + ": not a list of groups");
    for (const auto& g : doc) {
      Catalogue::Group group;
      group.identifier = str(g, "identifier", where);
      if (g.contains("plugin") && !g.at("plugin").is_null()) group.plugin = str(g, "plugin", where);
      if (g.contains("commands"))
        for (auto& c : str_list(g.at("commands"), where)) group.commands.insert(c);
      if (g.contains("permissions")) group.permissions = g.at("permissions");
      if (g.contains("sets")) group.sets = g.at("sets");
      // identifiers() uses the keys of both as names; a list would yield its indexes instead.
      if (!group.permissions.is_object() || !group.sets.is_object())
        fail(where + ": bad group " + group.identifier);
      // emplace() keeps the existing entry and reports false. All catalogues share the map, so a
      // repeat in another catalogue is caught as well.
      if (!cat.groups.emplace(group.identifier, group).second)
        fail(where + ": duplicate group " + group.identifier);
    }
  }
  return cat;
}

// Turns every permission entry of every capability into one grant per command, valid for the
// windows of that capability.
void load_capabilities(const ConfigSources& src, const Catalogue& cat, AppContext& ctx) {
  std::vector<Grant> grants;
  for (const auto& [name, text] : src.capabilities) {
    std::string where = "capability " + std::string(name);
    json cap = parse_json(text, where);
    std::vector<std::string> windows = str_list(at(cap, "windows", where), where);
    if (windows.empty()) fail(where + ": no window");
    for (const auto& w : windows) check_glob(w, false, where);
    // Only the presence of the key counts here; its value is not read.
    bool local_only = !cap.contains("remote");
    for (const auto& entry : at(cap, "permissions", where)) {
      std::string id;
      if (entry.is_string()) {
        id = entry.get<std::string>();
      } else if (entry.is_object()) {
        id = str(entry, "identifier", where);
      } else {
        fail(where + ": bad permission entry");
      }
      // Fresh for each entry, so the scope flag of one permission does not carry over to the next.
      Catalogue::Resolved r;
      std::vector<std::string> stack;
      cat.resolve(id, r, stack);
      if (entry.is_object()) {
        // Only the object form can have path lists, and it fails on a permission that could not
        // use them.
        if (!r.scope) fail(where + ": " + id + " carries no scope");
        for (const char* list : {"allow", "deny"}) {
          if (!entry.contains(list)) continue;
          // Paths of all capabilities gather in the same two lists of the context, without a link
          // to the capability's windows.
          auto& target = std::string(list) == "allow" ? ctx.fs_scope.allow : ctx.fs_scope.deny;
          for (const auto& e : entry.at(list)) {
            std::string p = str(e, "path", where);
            check_glob(p, true, where);
            target.push_back(p);
          }
        }
      }
      // The command key has the form "plugin:window|close".
      for (const auto& [plugin, cmd] : r.commands)
        grants.push_back(Grant{"plugin:" + plugin + "|" + cmd, windows, local_only});
    }
  }
  ctx.permissions = PermissionAuthority(std::move(grants));
  ctx.permission_identifiers = cat.identifiers();
}

WindowConfig load_window(const json& w) {
  WindowConfig c;
  const std::string where = "window";
  c.label = str(w, "label", where);
  c.url = str(w, "url", where);
  c.title = str(w, "title", where);
  try {
    // Width and height are required, the rest optional. The surrounding try adds the window label
    // to type errors, which is why the label is read before it.
    c.width = at(w, "width", where).get<double>();
    c.height = at(w, "height", where).get<double>();
    opt(w, "minWidth", c.min_width);
    opt(w, "minHeight", c.min_height);
    opt(w, "titleBarStyle", c.title_bar_style);
    opt(w, "hiddenTitle", c.hidden_title);
    opt(w, "acceptFirstMouse", c.accept_first_mouse);
    opt(w, "dragDropEnabled", c.drag_drop_enabled);
    opt(w, "resizable", c.resizable);
    opt(w, "maximizable", c.maximizable);
    opt(w, "minimizable", c.minimizable);
    opt(w, "closable", c.closable);
    opt(w, "focus", c.focus);
    opt(w, "visible", c.visible);
    opt(w, "decorations", c.decorations);
    opt(w, "shadow", c.shadow);
    opt(w, "center", c.center);
    opt(w, "fullscreen", c.fullscreen);
    opt(w, "maximized", c.maximized);
    opt(w, "transparent", c.transparent);
  } catch (const json::exception& e) {
    fail("window " + c.label + ": " + e.what());
  }
  // A minimum left at 0 always passes; a minimum width of 900 with a width of 800 fails.
  if (c.width <= 0 || c.height <= 0 || c.min_width > c.width || c.min_height > c.height)
    fail("window " + c.label + ": bad size");
  return c;
}

}  // namespace

const std::string& BuildSettings::get(const std::string& key) const {
  // Static, so the reference returned for an unknown key stays valid after the call.
  static const std::string empty;
  auto it = values.find(key);
  return it == values.end() ? empty : it->second;
}

std::string encode_update_pubkey(std::string_view text) {
  // Two lines: "untrusted comment: ..." naming the key id, then the key.
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) fail("update public key: not a minisign public key");
  std::string_view comment = text.substr(0, nl);
  std::string_view rest = text.substr(nl + 1);
  std::size_t nl2 = rest.find('\n');
  // Without a second line feed nl2 is npos and the key line is the rest of the text, so the final
  // line feed is optional. Further line feeds may follow, but nothing else.
  std::string_view key_line = rest.substr(0, nl2);
  if (nl2 != std::string_view::npos &&
      rest.substr(nl2 + 1).find_first_not_of("\n") != std::string_view::npos)
    fail("update public key: text after the key line");
  if (comment.rfind("untrusted comment: ", 0) != 0) fail("update public key: no comment line");
  auto raw = base64_decode(key_line);
  // 56 Base64 characters hold 42 bytes: the 2 letters "Ed", an 8-byte key id and the 32-byte key.
  if (key_line.size() != 56 || !raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    fail("update public key: not an Ed25519 minisign key");
  const std::string key_id = upper_hex_number(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()) + 2, 8));
  // A comment that names a key id must name this one.
  std::string upper = to_upper_hex(comment);
  // Looks at the last 16 characters of the comment, trailing blanks aside. They count as a key id
  // only when all are hex digits, so a free-form comment passes. The comparison uses upper case
  // because upper_hex_number() does.
  std::size_t last = upper.find_last_not_of(" \r\t");
  std::string tail =
      last != std::string::npos && last + 1 >= 16 ? upper.substr(last + 1 - 16, 16) : "";
  bool names_id = tail.size() == 16 &&
                  std::all_of(tail.begin(), tail.end(), [](char c) { return std::isxdigit(c); });
  if (names_id && tail != key_id)
    fail("update public key: comment names key " + tail + ", key is " + key_id);
  std::string canonical =
      "untrusted comment: minisign public key: " + key_id + "\n" + std::string(key_line) + "\n";
  // 40 characters of fixed text, 16 of key id, a line feed, 56 of key and a line feed make 114.
  // That divides by 3, so the Base64 form is 152 characters without padding.
  if (canonical.size() != 114) fail("update public key: bad length");
  return base64_encode(canonical);
}

// The result holds views and copies none of the texts or icon bytes, so their data must outlive
// it. build_app_context_from copies what it keeps.
ConfigSources builtin_config_sources() {
  namespace d = config_data;
  ConfigSources s;
  s.app_json = d::app_json;
  s.settings_json = d::settings_json;
  s.settings_name = d::settings_name;
  s.update_pubkey_text = d::update_pubkey_text;
  for (const auto& c : d::capabilities) s.capabilities.emplace_back(c.name, c.text);
  for (const auto& c : d::catalogues) s.catalogues.emplace_back(c.name, c.text);
  s.window_icon_rgba = std::span<const std::uint8_t>(d::window_icon_rgba, d::window_icon_size);
  return s;
}

AppContext build_app_context() { return build_app_context_from(builtin_config_sources()); }

// Needs context.identifier, so it must run after the context is built.
void read_user_paths(AppContext& context, const Env& env) {
  context.data_dir = app_data_dir(env, context.identifier);
  context.path_variables = platform_path_variables(context.identifier, env);
  context.user_dirs = user_dirs(env);
}

AppContext build_app_context_from(const ConfigSources& src) {
  AppContext ctx;
  const json app = parse_json(src.app_json, "app.json");
  const std::string w = "app.json";

  ctx.product_name = str(app, "productName", w);
  ctx.version_text = str(app, "version", w);
  auto version = parse_semver(ctx.version_text);
  if (!version) fail("app.json: version \"" + ctx.version_text + "\" is not a semantic version");
  ctx.version = *version;
  ctx.identifier = str(app, "identifier", w);
  if (ctx.identifier.empty()) fail("app.json: empty identifier");
  const json& package = at(app, "package", w);
  ctx.description = str(package, "description", w);
  ctx.authors = str_list(at(package, "authors", w), w);
  ctx.frontend_dist = str(at(app, "build", w), "frontendDist", w);

  const json& app_section = at(app, "app", w);
  const json& windows = at(app_section, "windows", w);
  if (!windows.is_array() || windows.empty()) fail("app.json: no window");
  for (const auto& win : windows) ctx.windows.push_back(load_window(win));

  const json& security = at(app_section, "security", w);
  if (security.contains("csp") && !security.at("csp").is_null())
    fail("app.json: a content security policy is not supported");
  const json& asset = at(security, "assetProtocol", w);
  // A missing "enable" turns the protocol off, although the field itself starts as true.
  ctx.asset_protocol_enabled = asset.value("enable", false);
  ctx.asset_scope = str_list(at(asset, "scope", w), w);
  for (const auto& p : ctx.asset_scope) check_glob(p, true, "asset scope");

  ctx.bundle_icons = str_list(at(at(app, "bundle", w), "icon", w), w);

  // Settings of the build.
  const json settings = parse_json(src.settings_json, "settings");
  if (!settings.is_object()) fail("settings: not an object");
  ctx.settings.name = std::string(src.settings_name);
  for (const auto& [key, value] : settings.items()) {
    if (!value.is_string()) fail("settings: \"" + key + "\" is not a string");
    std::string v = value.get<std::string>();
    // "siteBaseUrl" ends in "Url" and is checked; plain HTTP is allowed at this point.
    if (key.size() > 3 && key.compare(key.size() - 3, 3, "Url") == 0)
      checked_url(v, false, "settings " + key);
    ctx.settings.values[key] = v;
  }
  // These two keys are required, and they also stay in `values` like the others.
  ctx.settings.local_user_email = str(settings, "localUserEmail", "settings");
  ctx.settings.update_server_base_url = str(settings, "updateServerBaseUrl", "settings");

  // Plugin settings.
  const json& plugins = at(app, "plugins", w);
  const json& deep = at(plugins, "deep-link", w);
  ctx.deep_link.schemes = str_list(at(at(deep, "desktop", w), "schemes", w), "deep-link schemes");
  if (ctx.deep_link.schemes.empty()) fail("app.json: no deep-link scheme");
  for (const auto& s : ctx.deep_link.schemes)
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }))
      fail("app.json: bad deep-link scheme \"" + s + "\"");
  const json& updater = at(plugins, "updater", w);
  // Slashes at the end are dropped so that a base ending in "/v1/" and the path "/latest" join as
  // "/v1/latest".
  std::string base = ctx.settings.update_server_base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // HTTPS is required here, so an HTTP updateServerBaseUrl passes the settings check above but
  // fails now.
  ctx.updater.endpoints.push_back(
      checked_url(base + str(updater, "endpointPath", w), true, "updater endpoint"));
  ctx.updater.pubkey = encode_update_pubkey(src.update_pubkey_text);
  ctx.plugin_settings = json::object();
  // Brace lists of pairs starting with a string become JSON objects, here {"desktop": {"schemes":
  // [...]}}. The values come from the checked fields, not from the raw app.json.
  ctx.plugin_settings["deep-link"] = {{"desktop", {{"schemes", ctx.deep_link.schemes}}}};
  ctx.plugin_settings["updater"] = {{"endpoints", ctx.updater.endpoints},
                                    {"pubkey", ctx.updater.pubkey}};

  // Grants and scopes.
  load_capabilities(src, load_catalogues(src), ctx);

  // With the default size this is 32 * 32 * 4 = 4096 bytes.
  if (src.window_icon_rgba.size() !=
      std::size_t(ctx.default_window_icon_width) * ctx.default_window_icon_height * 4)
    fail("window icon: expected 32 x 32 RGBA");
  ctx.default_window_icon_rgba.assign(src.window_icon_rgba.begin(), src.window_icon_rgba.end());
  return ctx;
}

}  // namespace lumora
