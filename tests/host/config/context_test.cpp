/*
 * Checks the application context assembled from the built-in configuration, and that damaged
 * configuration makes the assembly throw. The field checks share one context, built on first use
 * and only read afterwards. The final test copies the raw source texts, alters one at a time and
 * builds from each result. Some tests read public key files below the source directory, so the
 * source tree must be present at run time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "config/app_context.hpp"

namespace {

const lumora::AppContext& ctx() {
  // Built on the first call. If the build throws, the static stays uninitialised and the next
  // caller tries again.
  static const lumora::AppContext c = lumora::build_app_context();
  return c;
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed check
// in the caller.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes unpadded input only: "=" is not in the alphabet and gives "<invalid>", whose length then
// fails the callers' size checks.
std::string b64decode(const std::string& in) {
  static const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    auto p = a.find(c);
    if (p == std::string::npos) return "<invalid>";
    acc = acc << 6 | unsigned(p);
    // Each character adds six bits, and a byte leaves once eight are waiting. The waiting count
    // runs 6, 12 then 4, 10 then 2, 8 then 0, so four characters give three bytes. Older bits left
    // in the accumulator are masked off.
    if ((bits += 6) >= 8) out += char((acc >> (bits -= 8)) & 0xff);
  }
  return out;
}

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  auto pos = text.find(from);
  // A missing search text fails the test; otherwise an unaltered configuration could pass as a
  // damaged one.
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

}  // namespace

TEST(Context, Identity) {
  EXPECT_EQ(ctx().product_name, "Lumora");
  EXPECT_EQ(ctx().version_text, "0.1.7");
  EXPECT_EQ(ctx().version.to_string(), "0.1.7");
  EXPECT_EQ(ctx().version.major, 0u);
  EXPECT_EQ(ctx().version.minor, 1u);
  EXPECT_EQ(ctx().version.patch, 7u);
  EXPECT_EQ(ctx().identifier, "app.lumora.desktop");
  EXPECT_EQ(ctx().description, "Lumora desktop app");
  EXPECT_EQ(ctx().authors, std::vector<std::string>{"Lumora"});
  EXPECT_EQ(ctx().frontend_dist, "../build");
  EXPECT_EQ(ctx().bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.icns",
                                                          "icons/icon.ico"}));
  // 32 by 32 pixels at four bytes each make 4096.
  EXPECT_EQ(ctx().default_window_icon_rgba.size(), 4096u);
  EXPECT_TRUE(ctx().asset_protocol_enabled);
}

TEST(Context, TheOneWindow) {
  ASSERT_EQ(ctx().windows.size(), 1u);
  const auto& w = ctx().windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Lumora");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_EQ(w.title_bar_style, "Overlay");
  EXPECT_TRUE(w.hidden_title);
  EXPECT_TRUE(w.accept_first_mouse);
  EXPECT_FALSE(w.drag_drop_enabled);
  // Kept at the shell's defaults.
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.focus && w.visible &&
              w.decorations && w.shadow);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent);
}

TEST(Context, PluginSettings) {
  EXPECT_EQ(ctx().deep_link.schemes, std::vector<std::string>{"lumora"});
  ASSERT_EQ(ctx().updater.endpoints.size(), 1u);
  // The endpoint must follow from the update server setting, so changing that setting moves the
  // endpoint with it.
  EXPECT_EQ(ctx().updater.endpoints[0],
            ctx().settings.update_server_base_url + "/releases/latest/latest.json");
  EXPECT_EQ(ctx().updater.endpoints[0].rfind("https://", 0), 0u);
  const auto& p = ctx().plugin_settings;
  ASSERT_TRUE(p.is_object());
  // The raw plugin settings hold just the deep-link and updater sections, and both must agree with
  // the typed fields.
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p.at("deep-link"), nlohmann::json::parse(R"({"desktop":{"schemes":["lumora"]}})"));
  EXPECT_EQ(p.at("updater").at("endpoints"), nlohmann::json(ctx().updater.endpoints));
  EXPECT_EQ(p.at("updater").at("pubkey"), ctx().updater.pubkey);
}

TEST(Context, UpdateKeyForm) {
  const std::string& key = ctx().updater.pubkey;
  // 152 base64 characters carry 114 bytes: two lines of 56 characters, each with its newline. That
  // is why the newlines are expected at 56 and 113.
  ASSERT_EQ(key.size(), 152u);
  const std::string text = b64decode(key);
  ASSERT_EQ(text.size(), 114u);
  ASSERT_EQ(text[56], '\n');
  ASSERT_EQ(text[113], '\n');
  const std::string comment = text.substr(0, 56), line = text.substr(57, 56);
  EXPECT_EQ(comment.rfind("untrusted comment: ", 0), 0u);
  const std::string raw = b64decode(line);
  // The 56-character key line decodes to 42 bytes: a two-byte algorithm tag, an eight-byte key ID
  // and a 32-byte Ed25519 key.
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
  char id[17];
  // The ID is stored lowest byte first, so bytes 9 down to 2 are printed to match the comment's 16
  // hex digits. Each snprintf writes two digits and a terminator that the next pair overwrites;
  // the last terminator needs the 17th place.
  for (int i = 0; i < 8; ++i)
    std::snprintf(id + 2 * i, 3, "%02X", static_cast<unsigned char>(raw[9 - i]));
  EXPECT_EQ(comment.substr(40), id);
}

TEST(Context, BuildSettings) {
  const auto& s = ctx().settings;
  for (const char* key :
       {"siteBaseUrl", "gatewayBaseUrl", "updateServerBaseUrl", "supportEmail", "contactEmail",
        "localUserEmail", "crossrefApiBaseUrl", "arxivApiBaseUrl", "openAlexApiBaseUrl",
        "doiResolverBaseUrl", "crossrefSearchSiteUrl", "scholarlySearchBaseUrl", "webFontBaseUrl"})
    EXPECT_FALSE(s.get(key).empty()) << key;
  EXPECT_EQ(s.local_user_email, s.get("localUserEmail"));
  // An unknown key reads as empty text and does not throw, so a misspelt name looks like an empty
  // setting.
  EXPECT_TRUE(s.get("noSuchKey").empty());
}

#ifdef LUMORA_TEST_BUILD
TEST(Context, TestBuildUsesFakesAndTheTestKey) {
  EXPECT_EQ(ctx().settings.name, "test");
  EXPECT_EQ(ctx().updater.endpoints[0], "https://127.0.0.1:47801/releases/latest/latest.json");
  EXPECT_EQ(ctx().updater.pubkey, lumora::encode_update_pubkey(
                                      read_text(LUMORA_SOURCE_DIR "/tests/keys/update-test.pub")));
  // The length test comes first because subtracting 3 from a shorter size would wrap around.
  for (const auto& [key, value] : ctx().settings.values)
    if (key.size() > 3 && key.substr(key.size() - 3) == "Url") {
      EXPECT_NE(value.find("127.0.0.1:"), std::string::npos) << key;
    }
}
#endif

TEST(Context, PubkeyFilesOfBothFormsAreAccepted) {
  const std::string pub = read_text(LUMORA_SOURCE_DIR "/config/update-release.pub");
  const std::string key_line = pub.substr(pub.find('\n') + 1, 56);
  const std::string id = pub.substr(40, 16);
  // The form minisign itself writes ("public key <ID>") gives the same value.
  const std::string plain = "untrusted comment: minisign public key " + id + "\n" + key_line + "\n";
  // Without the colon the ID starts at offset 39 instead of 40, so equal results show that the
  // encoder brings both comment forms to one.
  EXPECT_EQ(lumora::encode_update_pubkey(plain), lumora::encode_update_pubkey(pub));
  EXPECT_EQ(lumora::encode_update_pubkey(pub).size(), 152u);
}

TEST(Context, BrokenBuiltInValuesFailTheBuild) {
  const auto base = lumora::builtin_config_sources();
  const std::string app(base.app_json), settings(base.settings_json), pub(base.update_pubkey_text);
  std::string cap;
  for (const auto& [name, text] : base.capabilities)
    if (name == "main") cap = std::string(text);
  // Without this stop, a missing main capability would leave the later replacements working on
  // empty text.
  ASSERT_FALSE(cap.empty());
  std::string other_key = read_text(LUMORA_SOURCE_DIR "/config/update-release.pub");
  // The swapped-ID case needs a key whose ID differs from the built-in one, so the test key steps
  // in when the release key is the built-in key.
  if (other_key.substr(40, 16) == pub.substr(40, 16))
    other_key = read_text(LUMORA_SOURCE_DIR "/tests/keys/update-test.pub");

  struct Case {
    const char* what;
    std::string app, settings, pub, cap;
  };
  // This must match the settings text exactly, including the single space after the colon, or
  // replace_once reports it as not found.
  const std::string url =
      "\"updateServerBaseUrl\": \"" + std::string(ctx().settings.update_server_base_url) + "\"";
  // Each row damages one of the four texts and passes the others whole, so a throw can be traced
  // to that one change.
  const Case cases[] = {
      {"version of two parts", replace_once(app, "\"0.1.7\"", "\"0.1\""), settings, pub, cap},
      {"version with a leading zero", replace_once(app, "\"0.1.7\"", "\"0.01.7\""), settings, pub,
       cap},
      {"asset scope bracket", replace_once(app, "\"$APPDATA/**\"", "\"$APPDATA/[**\""), settings,
       pub, cap},
      {"asset scope variable", replace_once(app, "\"$APPDATA/**\"", "\"$NOWHERE/**\""), settings,
       pub, cap},
      {"relative asset scope", replace_once(app, "\"$APPDATA/**\"", "\"data/**\""), settings, pub,
       cap},
      {"update server not a URL", app,
       replace_once(settings, url, "\"updateServerBaseUrl\": \"not a url\""), pub, cap},
      {"update server over http", app,
       replace_once(settings, url, "\"updateServerBaseUrl\": \"http://127.0.0.1:1\""), pub, cap},
      {"site URL broken", app,
       replace_once(settings, "\"siteBaseUrl\": \"", "\"siteBaseUrl\": \"::"), pub, cap},
      {"key line cut", app, settings, pub.substr(0, pub.size() - 5) + "\n", cap},
      {"comment names another key", app, settings,
       replace_once(pub, pub.substr(40, 16), other_key.substr(40, 16)), cap},
      {"no key at all", app, settings, "", cap},
      {"unknown permission", app, settings, pub,
       replace_once(cap, "\"shell:allow-open\"", "\"shell:allow-everything\"")},
      {"unknown plugin", app, settings, pub,
       replace_once(cap, "\"shell:allow-open\"", "\"nothing:default\"")},
      {"window pattern", app, settings, pub, replace_once(cap, "\"main\"\n", "\"[main\"\n")},
      {"file scope variable", app, settings, pub,
       replace_once(cap, "\"$DESKTOP/**\"", "\"$DESK/**\"")},
      {"scope on a plain permission", app, settings, pub,
       replace_once(cap, "\"shell:allow-open\"",
                    "{\"identifier\": \"shell:allow-open\", \"allow\": [{\"path\": \"/\"}]}")},
      {"app.json not JSON", app.substr(0, app.size() / 2), settings, pub, cap},
  };
  for (const auto& c : cases) {
    // Starting from a fresh copy keeps one row's damage out of the next.
    auto src = base;
    src.app_json = c.app;
    src.settings_json = c.settings;
    src.update_pubkey_text = c.pub;
    for (auto& [name, text] : src.capabilities)
      if (name == "main") text = c.cap;
    EXPECT_THROW(lumora::build_app_context_from(src), std::runtime_error) << c.what;
  }
  // The unmodified texts build.
  EXPECT_NO_THROW(lumora::build_app_context_from(base));
}
