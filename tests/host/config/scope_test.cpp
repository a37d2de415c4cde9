/*
 * Checks which paths a PathScope admits and what they resolve to, using real directories and
 * symbolic links made in a fresh folder under /tmp. A scope takes allow patterns, deny patterns
 * and a map of variables. Its admit call yields the resolved path, or nothing when the path is
 * refused. The fixture builds the folder tree before each ScopeTest and removes it afterwards, so
 * the tests may add links and directories of their own. Other tests cover what scopes rest on: the
 * lookup of the variables and the glob matcher.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "base/glob.hpp"
#include "config/app_context.hpp"
#include "config/scope.hpp"

namespace fs = std::filesystem;

namespace {

// A home folder with the user's folders, the data directory, and a few
// links that point out of it.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumora-scope-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    // The temporary directory may itself be reached through a link, and admit returns resolved
    // paths. Without canonical the expected strings built from root could differ from the results.
    root = fs::canonical(tmpl);
    home = root / "home";
    outside = root / "outside";
    // The directories must exist before the files below are written, because ofstream does not
    // create parent folders.
    for (auto d : {home / "Documents" / "papers", home / "Downloads", home / "Desktop", outside,
                   home / ".local/share/app.lumora.desktop/covers"})
      fs::create_directories(d);
    std::ofstream(home / "Documents/papers/a.pdf") << "x";
    std::ofstream(outside / "secret.txt") << "x";
    // Two links inside home lead out of it, one to a directory and one to a file. The third,
    // docs-link, lies outside home and leads in. Together they show that the target of a link
    // decides, not the place where the link lies.
    fs::create_directory_symlink(outside, home / "Documents/escape");
    fs::create_symlink(outside / "secret.txt", home / "link-to-secret");
    fs::create_directory_symlink(home / "Documents", root / "docs-link");
    vars = {{"HOME", home},
            {"DOCUMENT", home / "Documents"},
            {"DOWNLOAD", home / "Downloads"},
            {"DESKTOP", home / "Desktop"},
            {"APPDATA", home / ".local/share/app.lumora.desktop"}};
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root, home, outside;
  lumora::PathVariables vars;
};

}  // namespace

TEST_F(ScopeTest, FileScope) {
  // The Downloads, Desktop and Documents folders already lie under home, so the first pattern
  // alone covers each admitted case.
  lumora::PathScope scope({"$HOME/**", "$DOWNLOAD/**", "$DESKTOP/**", "$DOCUMENT/**"}, {}, vars);
  struct Case {
    std::string path;
    bool admitted;
    std::string resolved;  // expected when admitted; empty: the path itself
  };
  const std::string h = home.string(), o = outside.string();
  const Case cases[] = {
      {h + "/Documents/papers/a.pdf", true, ""},
      {h, true, ""},  // "/**" admits the folder itself
      {h + "/", true, h},
      {h + "/Documents/new/dir/file.csv", true, ""},  // not there yet
      {h + "/Documents/./papers//a.pdf", true, h + "/Documents/papers/a.pdf"},
      {h + "/Documents/../Desktop", true, h + "/Desktop"},
      {h + "/Documents/escape/secret.txt", false, ""},  // a link pointing out
      {h + "/link-to-secret", false, ""},
      {h + "/../outside/secret.txt", false, ""},  // ".." out of the granted folder
      {h + "/Documents/../../outside", false, ""},
      {h + "/missing/../../outside/secret.txt", false, ""},  // ".." after a missing name
      {h + "/missing/../link-to-secret", false, ""},
      {root.string() + "/docs-link/papers/a.pdf", true,
       h + "/Documents/papers/a.pdf"},  // link pointing in
      {h + "x/file", false, ""},        // a sibling whose name starts like home
      {o + "/secret.txt", false, ""},
      {"/", false, ""},
      {"relative/path", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto got = scope.admit(c.path);
    EXPECT_EQ(got.has_value(), c.admitted) << c.path;
    // The check above does not end the test on a mismatch, so got is tested again before it is
    // dereferenced. An admitted path with no resolved text must come back unchanged, while home
    // with a trailing slash must come back without the slash.
    if (got && c.admitted) {
      EXPECT_EQ(got->string(), c.resolved.empty() ? c.path : c.resolved) << c.path;
    }
  }
}

TEST_F(ScopeTest, AssetScopeAndDeny) {
  lumora::PathScope assets({"$APPDATA/**"}, {}, vars);
  EXPECT_TRUE(assets.admit(vars["APPDATA"] / "covers/p.png"));
  EXPECT_TRUE(assets.admit(vars["APPDATA"]));
  EXPECT_FALSE(assets.admit(home / "Documents/papers/a.pdf"));
  // The ".." leaves the data directory: the path resolves to home/.local/share/other/x, which the
  // pattern does not cover.
  EXPECT_FALSE(assets.admit(vars["APPDATA"] / "../other/x"));

  // Documents matches both lists here, since it lies under home, and the deny entry wins.
  lumora::PathScope denied({"$HOME/**"}, {"$DOCUMENT/**"}, vars);
  EXPECT_FALSE(denied.admit(home / "Documents/papers/a.pdf"));
  EXPECT_TRUE(denied.admit(home / "Desktop/b.txt"));
}

// A data or home directory whose name holds pattern characters matches only
// itself, in the asset scheme's scope and in the file-system scope alike.
TEST_F(ScopeTest, GlobCharactersInDirectoryNames) {
  struct Case {
    const char* name;     // the directory's own name
    const char* sibling;  // a directory the unescaped name would match, or null
  };
  // Each sibling is what the raw name would match as a pattern: "d*" would take in dEVIL, and
  // "a\b" would match ab because the backslash escapes the b. A name ending in a backslash would
  // even escape the slash that follows it in the pattern.
  const Case cases[] = {
      {"d*", "dEVIL"},    {"h*", "hEVIL"}, {"[ab]", "a"},    {"?", "x"},    {"a\\b", "ab"},
      {"end\\", nullptr}, {"**", "other"}, {"x]y", nullptr}, {"[!q]", "z"},
  };
  for (const auto& c : cases) {
    fs::path own = root / "named" / c.name;
    fs::create_directories(own / "sub");
    std::ofstream(own / "sub/file.txt") << "mine";
    lumora::AppContext ctx;
    // Both variables name the same directory, so the two scopes can be put through identical
    // checks although their patterns use different variables.
    ctx.path_variables = {{"HOME", own}, {"APPDATA", own}};
    ctx.asset_scope = {"$APPDATA/**"};
    ctx.fs_scope.allow = {"$HOME/**"};
    const std::pair<const char*, lumora::PathScope> scopes[] = {
        {"asset", lumora::asset_path_scope(ctx)}, {"fs", lumora::fs_path_scope(ctx)}};
    for (const auto& [which, scope] : scopes) {
      EXPECT_TRUE(scope.admit(own / "sub/file.txt")) << which << " " << c.name;
      EXPECT_TRUE(scope.admit(own)) << which << " " << c.name;
      if (c.sibling) {
        fs::path other = root / "named" / c.sibling;
        // The second scope finds the sibling already there, and create_directories accepts an
        // existing directory.
        fs::create_directories(other);
        std::ofstream(other / "file.txt") << "theirs";
        EXPECT_FALSE(scope.admit(other / "file.txt"))
            << which << " " << c.name << " vs " << c.sibling;
        EXPECT_FALSE(scope.admit(other)) << which << " " << c.name << " vs " << c.sibling;
      }
    }
    // Clears the siblings too, so that no case sees directories left by the one before.
    fs::remove_all(root / "named");
  }
}

TEST_F(ScopeTest, MissingVariableAdmitsNothing) {
  lumora::PathScope scope({"$DOCUMENT/**"}, {}, {{"HOME", home}});
  EXPECT_FALSE(scope.admit(home / "Documents/papers/a.pdf"));
  // A deny entry that cannot be placed closes the scope rather than widening it.
  lumora::PathScope closed({"$HOME/**"}, {"$DOCUMENT/**"}, {{"HOME", home}});
  // Desktop matches the allow pattern and lies outside Documents, so only the unplaced deny entry
  // can be the reason for the refusal.
  EXPECT_FALSE(closed.admit(home / "Desktop"));
}

TEST_F(ScopeTest, LinkedUserFolderIsMatchedByItsTarget) {
  // Documents kept elsewhere and linked from the home folder.
  fs::create_directories(root / "data/docs");
  auto v = vars;
  v["DOCUMENT"] = root / "docs-elsewhere";
  fs::create_directory_symlink(root / "data/docs", root / "docs-elsewhere");
  lumora::PathScope scope({"$DOCUMENT/**"}, {}, v);
  // The file does not exist under either spelling. Both lead to data/docs/x.pdf, so the pattern's
  // own base must be resolved through the link as well, or neither would match.
  EXPECT_TRUE(scope.admit(root / "docs-elsewhere/x.pdf"));
  EXPECT_TRUE(scope.admit(root / "data/docs/x.pdf"));
}

TEST_F(ScopeTest, LinkLoopIsRefused) {
  // A link can be made before its target exists, which is what lets the two point at each other.
  fs::create_symlink(home / "loop-b", home / "loop-a");
  fs::create_symlink(home / "loop-a", home / "loop-b");
  EXPECT_FALSE(lumora::resolve_path(home / "loop-a/x"));
  lumora::PathScope scope({"$HOME/**"}, {}, vars);
  EXPECT_FALSE(scope.admit(home / "loop-a"));
}

TEST_F(ScopeTest, PlatformVariables) {
  fs::create_directories(root / "cfg");
  std::ofstream(root / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
                                                "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
  // This map hides the fixture's vars. The transparent comparator std::less<> lets find take a
  // string_view directly.
  std::map<std::string, std::string, std::less<>> vars = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (root / "cfg").string()},
      {"XDG_DATA_HOME", (root / "data").string()}};
  // The map is captured by reference, so the change to XDG_DATA_HOME further down is seen through
  // the same env.
  const lumora::Env env = [&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto v = lumora::platform_path_variables("app.lumora.desktop", env);
  EXPECT_EQ(v["HOME"], home);
  EXPECT_EQ(v["DESKTOP"], home / "Schreibtisch");
  EXPECT_EQ(v["DOCUMENT"], fs::path("/srv/docs"));
  EXPECT_EQ(v["DOWNLOAD"], home / "Downloads");  // not listed: the default
  EXPECT_EQ(v["APPDATA"], root / "data/app.lumora.desktop");

  // A relative value counts as unset, and the directory falls back to .local/share under home.
  vars["XDG_DATA_HOME"] = "relative/ignored";
  EXPECT_EQ(lumora::app_data_dir(env, "app.lumora.desktop"),
            home / ".local/share/app.lumora.desktop");
}

TEST(Glob, Patterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"/a/**", "/a", true},
      {"/a/**", "/a/b/c", true},
      {"/a/**", "/ab", false},
      {"/a/*/c", "/a/b/c", true},
      {"/a/*/c", "/a/b/x/c", false},
      {"/a/**/c", "/a/c", true},
      {"/a/**/c", "/a/b/x/c", true},
      {"/a/**/c", "/a/b/x/d", false},
      {"/a/*.pdf", "/a/.x.pdf", true},
      {"/a/[bc]", "/a/c", true},
      {"/a", "/a", true},
      {"/a/**", "relative", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lumora::glob_match_path(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  // An unclosed bracket and a trailing backslash make a pattern invalid. In "[]]x" the first "]"
  // is a member of the set and the second closes it.
  for (const char* bad : {"[main", "main\\", "a/[b"}) EXPECT_FALSE(lumora::glob_valid(bad)) << bad;
  for (const char* good : {"main", "doc-*", "[]]x", "$HOME/**", "a\\*"})
    EXPECT_TRUE(lumora::glob_valid(good)) << good;
}

TEST_F(ScopeTest, ScopesOfTheBuiltInContext) {
  auto context = lumora::build_app_context();
  // Only HOME is known here, so the data directory must come from the default under home.
  lumora::read_user_paths(context, [this](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return home.string();
    return std::nullopt;
  });
  const auto files = lumora::fs_path_scope(context);
  const auto assets = lumora::asset_path_scope(context);

  // Only the covers folder exists; p.png is never written, and the asset scope must admit it all
  // the same.
  const fs::path cover = home / ".local/share/app.lumora.desktop/covers/p.png";
  EXPECT_TRUE(files.admit(home / "Documents/papers/a.pdf"));
  EXPECT_FALSE(files.admit(outside / "secret.txt"));
  EXPECT_TRUE(assets.admit(cover));
  EXPECT_FALSE(assets.admit(home / "Documents/papers/a.pdf"));
}
