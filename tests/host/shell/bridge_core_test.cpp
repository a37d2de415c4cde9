/*
 * Checks the bridge's decisions and text handling as plain functions, with no window or web view
 * running. One group decides what a page may do: which commands it reaches, where it may navigate
 * and which requests are accepted. The other parses page calls and range headers, hides secrets in
 * log lines and answers the path and app commands. Most tests walk a table, and where a result has
 * a kind or an ok flag, the remaining fields are compared only if that outcome gives them a
 * meaning.
 */
#include "shell/pure/bridge_core.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace lumora::gtkshell {
namespace {

using Kind = Route::Kind;

TEST(RouteCommand, HostCommandsAndPermissionTable) {
  // Only names with the "plugin:" prefix are looked up here. "db_query" has no grant and still
  // reaches the host, and so does a name that doesn't exist, which leaves the unknown-command
  // answer to the host.
  PermissionAuthority permissions({
      Grant{"plugin:fs|read_file", {"main"}, true},
      Grant{"plugin:window|start_dragging", {"main"}, true},
      Grant{"plugin:event|listen", {"main"}, true},
      Grant{"plugin:app|version", {"main"}, true},
  });
  struct Case {
    const char* name;
    const char* window;
    // A call from a foreign page is refused even when its command is granted for that window, and
    // host commands are no exception.
    bool app_origin;
    Kind kind;
    const char* plugin;
    const char* command;
    // Part of the expected message, matched anywhere in the error. It is empty for accepted calls,
    // where it isn't compared.
    const char* error_part;
  };
  // "plugin:fs|read_file" splits into "fs" and "read_file". With either part empty or the bar
  // missing, the key is invalid and not merely denied. The window, event and app plugins are
  // answered by the core, fs by a plugin. Names are case-sensitive, so "FS" finds no grant.
  const std::vector<Case> cases = {
      {"db_query", "main", true, Kind::Host, "", "db_query", ""},
      {"no_such_command", "main", true, Kind::Host, "", "no_such_command", ""},
      {"db_query", "main", false, Kind::Refused, "", "", "only the app's own pages"},
      {"plugin:fs|read_file", "main", true, Kind::Plugin, "fs", "read_file", ""},
      {"plugin:window|start_dragging", "main", true, Kind::Core, "window", "start_dragging", ""},
      {"plugin:event|listen", "main", true, Kind::Core, "event", "listen", ""},
      {"plugin:app|version", "main", true, Kind::Core, "app", "version", ""},
      {"plugin:fs|remove", "main", true, Kind::Refused, "", "", "plugin:fs|remove not allowed"},
      {"plugin:window|close", "main", true, Kind::Refused, "", "",
       "plugin:window|close not allowed"},
      {"plugin:fs|read_file", "other", true, Kind::Refused, "", "",
       "not allowed on window \"other\""},
      {"plugin:fs|read_file", "main", false, Kind::Refused, "", "", "only the app's own pages"},
      {"plugin:FS|read_file", "main", true, Kind::Refused, "", "", "not allowed"},
      {"plugin:fs", "main", true, Kind::Refused, "", "", "invalid command key"},
      {"plugin:|read_file", "main", true, Kind::Refused, "", "", "invalid command key"},
      {"plugin:fs|", "main", true, Kind::Refused, "", "", "invalid command key"},
  };
  for (const auto& c : cases) {
    Route r = route_command(c.name, c.window, c.app_origin, permissions);
    EXPECT_EQ(r.kind, c.kind) << c.name << " " << c.window;
    if (c.kind == Kind::Refused) {
      EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.name << ": " << r.error;
    } else {
      EXPECT_EQ(r.plugin, c.plugin) << c.name;
      EXPECT_EQ(r.command, c.command) << c.name;
    }
  }
}

TEST(JudgeNavigation, OnlyTheAppOriginStays) {
  using V = NavigationVerdict;
  const std::vector<std::pair<const char*, V>> cases = {
      {"lumora://localhost/", V::Allow},
      {"lumora://localhost/app/home?x=1", V::Allow},
      {"lumora://localhost", V::Allow},
      {"about:blank", V::Allow},
      {"blob:lumora://localhost/1234", V::Allow},
      {"https://example.org/", V::OpenExternally},
      {"HTTP://example.org/", V::OpenExternally},
      {"lumora://localhost.evil.org/", V::Refuse},
      {"lumora://auth/callback?token=x", V::Refuse},
      {"lumora:callback", V::Refuse},
      {"file:///etc/passwd", V::Refuse},
      {"asset://localhost/%2Fetc%2Fpasswd", V::Refuse},
      {"javascript:alert(1)", V::Refuse},
      {"data:text/html,hi", V::Refuse},
      {"blob:https://example.org/1", V::Refuse},
  };
  for (const auto& [uri, verdict] : cases) EXPECT_EQ(judge_navigation(uri), verdict) << uri;
}

TEST(IpcRequestAllowed, OnlyTheAppsOwnRequests) {
  struct Case {
    // Null means that the header is absent, which differs from an empty header: with a JSON body
    // the first is allowed and the second refused.
    const char* origin;
    const char* type;
    bool allowed;
  };
  // Both headers have to pass. The type is compared without regard to case and up to the
  // semicolon, so a charset is fine, while "application/jsonx" and JSON named after another type
  // are not. The origin must match exactly, and even a trailing slash fails.
  const std::vector<Case> cases = {
      // The page's and its workers' fetch: no Origin, a JSON body.
      {nullptr, "application/json", true},
      {nullptr, "Application/JSON; charset=utf-8", true},
      {"lumora://localhost", "application/json", true},
      // A sandboxed frame: Origin null in cors mode, none in no-cors mode
      // (where only the safelisted body types can be sent).
      {"null", "application/json", false},
      {"null", "text/plain;charset=UTF-8", false},
      {nullptr, "text/plain;charset=UTF-8", false},
      {nullptr, "application/x-www-form-urlencoded", false},
      {nullptr, "multipart/form-data; boundary=x", false},
      {nullptr, nullptr, false},
      {nullptr, "application/jsonx", false},
      {nullptr, "text/plain; application/json", false},
      {"lumora://localhost.evil.org", "application/json", false},
      {"lumora://localhost/", "application/json", false},
      {"https://example.org", "application/json", false},
      {"asset://localhost", "application/json", false},
      {"", "application/json", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ipc_request_allowed(c.origin, c.type), c.allowed)
        << (c.origin ? c.origin : "(no origin)") << " / " << (c.type ? c.type : "(no type)");
}

TEST(ParsePageCall, NameThenArguments) {
  // A call is a JSON string holding the name, with the arguments following directly. The name is
  // unescaped, and the rest is passed on byte for byte.
  auto c = parse_page_call(R"("db_query"{"sql":"select 1","params":[]})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "db_query");
  EXPECT_EQ(c->args_json, R"({"sql":"select 1","params":[]})");
  // The closing quote has to be found with escapes in mind. The quote after "a" is escaped and
  // belongs to the name, and the last two backslashes are one escaped backslash, so the quote
  // after them does close it.
  auto escaped = parse_page_call(R"("a\"b\\"{})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->name, "a\"b\\");
  EXPECT_EQ(escaped->args_json, "{}");
  auto unicode = parse_page_call(R"("plugin:fs|read_file\u0041"{})");
  ASSERT_TRUE(unicode);
  EXPECT_EQ(unicode->name, "plugin:fs|read_fileA");
  // In order: no input, no opening quote, no closing quote, and an escape that JSON doesn't know.
  for (const char* bad : {"", "db_query{}", "\"unterminated{}", "\"bad\\escape\"{}"})
    EXPECT_FALSE(parse_page_call(bad)) << bad;
}

TEST(ParseRangeHeader, SingleRanges) {
  using K = RangeAnswer::Kind;
  struct Case {
    const char* header;
    std::uint64_t size;
    K kind;
    std::uint64_t start, length;
  };
  // Both ends of a range are inclusive, so 0-99 is 100 bytes. Of 1000 bytes, "-100" starts at 900,
  // and "900-5000" is cut at 999 and also gives 100. A suffix longer than the file covers all of
  // it but stays Partial. Of several ranges the first is answered. A start at or past the end, an
  // empty suffix or an empty file is Unsatisfiable, while a malformed header is ignored and gets
  // the whole file.
  const std::vector<Case> cases = {
      {"bytes=0-99", 1000, K::Partial, 0, 100},
      {"bytes=100-", 1000, K::Partial, 100, 900},
      {"bytes=-100", 1000, K::Partial, 900, 100},
      {"bytes=-5000", 1000, K::Partial, 0, 1000},
      {"bytes=900-5000", 1000, K::Partial, 900, 100},
      {"bytes=999-999", 1000, K::Partial, 999, 1},
      {" bytes=1- 2", 1000, K::Partial, 1, 2},
      {"bytes=0-1,5-6", 1000, K::Partial, 0, 2},
      {"bytes=1000-", 1000, K::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, K::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
      {"bytes=5-1", 1000, K::Whole, 0, 0},
      {"bytes=x-1", 1000, K::Whole, 0, 0},
      {"items=0-1", 1000, K::Whole, 0, 0},
      {"bytes=", 1000, K::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    RangeAnswer r = parse_range_header(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // The other kinds carry no range worth comparing, so the zeros in their rows are fillers.
    if (c.kind == K::Partial) {
      EXPECT_EQ(r.range.start, c.start) << c.header;
      EXPECT_EQ(r.range.length, c.length) << c.header;
    }
  }
}

TEST(RedactLogLine, SignInLinksAndTokensNeverPrinted) {
  // A sign-in link is replaced as a whole, but an app page address stays readable unless it
  // carries a token. Elsewhere just the value goes, up to a delimiter such as "&", ";" or a quote.
  // Percent-encoded text is recognised through its encoding, and a separator outside a link is
  // kept as written: "token%3Ds3cret" becomes "token%3D[redacted]".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"[deep-link] got lumora://auth/callback?token=s3cret", "[deep-link] got lumora:[redacted]"},
      {"open lumora:callback?token=s3cret now", "open lumora:[redacted] now"},
      {"LUMORA://AUTH?TOKEN=s3cret", "lumora:[redacted]"},
      {"url=https://site/x?token=s3cret&y=1", "url=https://site/x?token=[redacted]&y=1"},
      {"{\"token\": \"s3cret\"}", "{\"token\": \"[redacted]\"}"},
      {"access_token=s3cret;", "access_token=[redacted];"},
      {"Authorization: Bearer s3cret", "Authorization: Bearer [redacted]"},
      {"at lumora://localhost/_app/immutable/chunks/x.js:1:2",
       "at lumora://localhost/_app/immutable/chunks/x.js:1:2"},
      {"at lumora://localhost/app?token=s3cret", "at lumora:[redacted]"},
      {"key lumora:paper-tabs is set", "key lumora:paper-tabs is set"},
      {"nothing to hide", "nothing to hide"},
      // White space and quotes around the separator, any case.
      {"page token\t=s3cret", "page token\t=[redacted]"},
      {"TOKEN = s3cret", "TOKEN = [redacted]"},
      {"Token:\n  s3cret", "Token:\n  [redacted]"},
      {"{'token': 's3cret'}", "{'token': '[redacted]'}"},
      {"{\\\"token\\\":\\\"s3cret\\\"}", "{\\\"token\\\":\\\"[redacted]\\\"}"},
      {"token=s3cret and refresh_token=s3cret", "token=[redacted] and refresh_token=[redacted]"},
      {"Bearer\ts3cret", "Bearer\t[redacted]"},
      {"bearer   s3cret.x-y_z", "bearer   [redacted]"},
      {"authorization: Basic s3cret", "authorization: Basic [redacted]"},
      {"AUTHORIZATION=s3cret", "AUTHORIZATION=[redacted]"},
      {"{\"Authorization\":\"Digest s3cret\"}", "{\"Authorization\":\"Digest [redacted]\"}"},
      {"headers authorization:s3cret", "headers authorization:[redacted]"},
      // Percent-encoded, upper and lower case, and encoded twice.
      {"token%3Ds3cret", "token%3D[redacted]"},
      {"token%3ds3cret", "token%3d[redacted]"},
      {"access_token%3Ds3cret&x=1", "access_token%3D[redacted]&x=1"},
      {"lumora%3A%2F%2Fcallback%3Ftoken%3Ds3cret", "lumora:[redacted]"},
      {"lumora%3a%2f%2fcallback%3ftoken%3ds3cret", "lumora:[redacted]"},
      {"go lumora%253A%252F%252Fcallback%253Ftoken%253Ds3cret now", "go lumora:[redacted] now"},
      {"x%253Dtoken%253Ds3cret", "x%253Dtoken%253D[redacted]"},
      {"Bearer%20s3cret", "Bearer%20[redacted]"},
      {"at lumora%3A%2F%2Flocalhost%2Fx.js:3", "at lumora%3A%2F%2Flocalhost%2Fx.js:3"},
      // Words that only look alike stay.
      {"100% done, tokens left: 3, tokenizer=x", "100% done, tokens left: 3, tokenizer=x"},
      {"the Bearer", "the Bearer"},
  };
  for (const auto& [in, out] : cases) {
    std::string r = redact_log_line(in);
    EXPECT_EQ(r, out) << in;
    // Checked apart from the expected text, so a mistake in the table that let the secret through
    // would still fail.
    EXPECT_EQ(r.find("s3cret"), std::string::npos) << in;
  }
  // Encoded deeper than anything real: nothing of the line is kept.
  std::string deep = "token=s3cret";
  // Each round encodes the signs left by the one before: "=" becomes "%3D", then "%253D", then
  // "%25253D". After ten rounds a decoder that stops early hasn't reached the "=" yet.
  for (int i = 0; i < 10; ++i) {
    std::string next;
    for (char c : deep) next += c == '%' ? "%25" : c == '=' ? "%3D" : std::string(1, c);
    deep = next;
  }
  // Just the absence of the secret is required, so the wording that replaces such a line may
  // change.
  EXPECT_EQ(redact_log_line(deep).find("s3cret"), std::string::npos);
}

TEST(PathCommand, HelpersAndErrors) {
  // Just these two directories are filled in, so a request for "Desktop" has nothing to resolve to
  // and fails.
  PathDirs dirs;
  dirs.home = "/home/u";
  dirs.app_data = "/home/u/.local/share/app.lumora.desktop";
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    // Held as JSON because is_absolute answers with a boolean and the others with text. The null
    // in failing rows isn't compared.
    nlohmann::json value;
  };
  // Paths are worked out as text, and none of these files needs to exist. Joining also normalises:
  // "/a", "b" and "../c" pass through "/a/b/../c" to "/a/c". The extension starts at the last dot,
  // so "c.tar.gz" gives "gz". A part that doesn't exist, such as the directory of "c.pdf", is an
  // error and not an empty string.
  const std::vector<Case> cases = {
      {"basename", R"({"path":"/a/b/c.pdf"})", true, "c.pdf"},
      {"basename", R"({"path":"/a/b/c.pdf","ext":".pdf"})", true, "c"},
      {"basename", R"({"path":"/a/b/"})", true, "b"},
      {"basename", R"({"path":"/"})", false, nullptr},
      {"dirname", R"({"path":"/a/b/c.pdf"})", true, "/a/b"},
      {"dirname", R"({"path":"c.pdf"})", false, nullptr},
      {"extname", R"({"path":"/a/b/c.tar.gz"})", true, "gz"},
      {"extname", R"({"path":"/a/b/c"})", false, nullptr},
      {"join", R"({"paths":["/a","b","../c"]})", true, "/a/c"},
      {"join", R"({"paths":["a", 1]})", false, nullptr},
      {"normalize", R"({"path":"/a/./b/../c/"})", true, "/a/c"},
      {"normalize", R"({"path":""})", true, "."},
      {"is_absolute", R"({"path":"/x"})", true, true},
      {"is_absolute", R"({"path":"x"})", true, false},
      {"resolve_directory", R"({"directory":"AppData","path":"covers"})", true,
       "/home/u/.local/share/app.lumora.desktop/covers"},
      {"resolve_directory", R"({"directory":"Home"})", true, "/home/u"},
      {"resolve_directory", R"({"directory":"Desktop"})", false, nullptr},  // unknown here
      {"resolve_directory", R"({"directory":"Nowhere"})", false, nullptr},
      {"basename", R"({})", false, nullptr},
      {"basename", R"(not json)", false, nullptr},
  };
  for (const auto& c : cases) {
    auto r = path_command(c.command, c.args, dirs);
    // An empty result means that the command is unknown. A known command that fails gives a result
    // with ok false and the reason in its body.
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->ok, c.ok) << c.command << " " << c.args << ": " << r->body;
    // Both flags are tested because a mismatch above doesn't stop the loop, and an error body need
    // not be valid JSON.
    if (c.ok && r->ok) {
      EXPECT_EQ(nlohmann::json::parse(r->body), c.value) << c.command << " " << c.args;
    }
  }
  EXPECT_FALSE(path_command("no_such", "{}", dirs));
}

TEST(AppCommand, IdentityAnswers) {
  AppInfo info{"Lumora", "0.1.7", "app.lumora.desktop", "1.0.0"};
  // The body is JSON text ready for the page, so strings arrive with their quotes and the boolean
  // below without.
  EXPECT_EQ(app_command("name", "{}", info)->body, "\"Lumora\"");
  EXPECT_EQ(app_command("version", "{}", info)->body, "\"0.1.7\"");
  EXPECT_EQ(app_command("identifier", "{}", info)->body, "\"app.lumora.desktop\"");
  EXPECT_EQ(app_command("supports_multiple_windows", "{}", info)->body, "false");
  // As with path commands, a name that isn't handled gives an empty result and not an error
  // answer.
  EXPECT_FALSE(app_command("set_theme", "{}", info));
}

}  // namespace
}  // namespace lumora::gtkshell
