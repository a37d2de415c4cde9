/*
 * Checks what the built application context grants: the exact set of plugin keys, the verdict for
 * a key, a window and an origin, and the file and asset scopes. Every test but the glob one reads
 * a single context that ctx() shares, so none may depend on changing it. expected_keys() spells
 * the allow-list out by hand, so a grant added or dropped in the configuration fails here until
 * the table and both counts are changed with it. The glob test builds its own PermissionAuthority,
 * because the shared grants name the literal window main and nothing else.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "config/app_context.hpp"

using lumora::PermissionAuthority;
using Verdict = lumora::PermissionAuthority::Verdict;

namespace {

// Built on the first call and kept for the whole run, so it does not matter which test comes first
// or which ones a filter leaves out.
const lumora::AppContext& ctx() {
  static const lumora::AppContext c = lumora::build_app_context();
  return c;
}

// The page's allow-list, plugin by plugin.
std::set<std::string> expected_keys() {
  // Each row pairs a plugin with its commands, separated by blanks. Adjacent literals are joined
  // without a separator, so a piece that is continued must end in a space: without it
  // read_text_file_lines_next and stat would fuse into one key.
  const std::pair<const char*, const char*> table[] = {
      {"app",
       "bundle_type identifier name register_listener remove_listener supports_multiple_windows "
       "version shell_version"},
      {"deep-link", "get_current"},
      {"dialog", "message open save"},
      {"event", "emit emit_to listen unlisten"},
      {"fs",
       "exists mkdir read_dir read_file read_file_range read_text_file read_text_file_lines "
       "read_text_file_lines_next "
       "stat write_text_file scope-app-index scope-app-recursive"},
      {"image", "from_bytes from_path new rgba size"},
      {"menu",
       "append create_default get insert is_checked is_enabled items new popup prepend remove "
       "remove_at "
       "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
       "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"process", "restart"},
      {"resources", "close"},
      {"shell", "open"},
      {"tray",
       "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
       "set_menu "
       "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"updater", "check download download_and_install install"},
      {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window",
       "activity_name available_monitors current_monitor cursor_position get_all_windows "
       "inner_position "
       "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
       "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
       "is_resizable "
       "is_visible monitor_from_point outer_position outer_size primary_monitor scale_factor "
       "scene_identifier start_dragging theme title"},
  };
  std::set<std::string> keys;
  for (const auto& [plugin, commands] : table) {
    std::istringstream in(commands);
    // Extraction splits at blanks, so the row process with restart yields the single key
    // plugin:process|restart. The two scope- entries of fs become keys in the same way as
    // commands.
    std::string cmd;
    while (in >> cmd) keys.insert(std::string("plugin:") + plugin + "|" + cmd);
  }
  return keys;
}

}  // namespace

TEST(Permissions, AllowListIsExactlyTheGrantedKeys) {
  const auto expected = expected_keys();
  // Guards the table before it is compared: a set swallows repeats, so a command typed twice or
  // two fused words would leave fewer than 115 entries.
  ASSERT_EQ(expected.size(), 115u);
  const auto keys = ctx().permissions.keys();
  // Going through a set makes the comparison independent of the order in which keys() lists its
  // entries.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected);
  EXPECT_EQ(ctx().permissions.key_count(), 115u);
}

TEST(Permissions, EveryGrantIsLocalToMain) {
  for (const auto& g : ctx().permissions.grants()) {
    // The whole vector is compared, so a second window or a pattern beside main fails too.
    EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << g.key;
    EXPECT_TRUE(g.local_only) << g.key;
  }
}

TEST(Permissions, Verdicts) {
  struct Case {
    const char* key;
    const char* window;
    bool local;
    Verdict verdict;
  };
  // Two rows settle the order of the tests: a granted key from the window other with a remote
  // origin yields WrongWindow, the same key from main yields RemoteOrigin. The window is therefore
  // judged before the origin. The row main2 shows that a plain name must match in full, not as a
  // prefix.
  const Case cases[] = {
      {"plugin:fs|read_file", "main", true, Verdict::Allowed},
      {"plugin:window|start_dragging", "main", true, Verdict::Allowed},
      {"plugin:updater|download_and_install", "main", true, Verdict::Allowed},
      {"plugin:fs|write_text_file", "main", true, Verdict::Allowed},
      {"plugin:fs|stat", "main", true, Verdict::Allowed},
      {"plugin:fs|read_file_range", "main", true, Verdict::Allowed},
      {"plugin:fs|remove", "main", true, Verdict::NotAllowed},
      {"plugin:fs|write_file", "main", true, Verdict::NotAllowed},
      {"plugin:window|close", "main", true, Verdict::NotAllowed},
      {"plugin:window|set_size", "main", true, Verdict::NotAllowed},
      {"plugin:window|create", "main", true, Verdict::NotAllowed},
      {"plugin:shell|execute", "main", true, Verdict::NotAllowed},
      {"plugin:process|exit", "main", true, Verdict::NotAllowed},
      {"plugin:dialog|ask", "main", true, Verdict::NotAllowed},
      {"plugin:FS|read_file", "main", true, Verdict::NotAllowed},  // keys are exact
      {"plugin:fs|read_file", "other", true, Verdict::WrongWindow},
      {"plugin:fs|read_file", "", true, Verdict::WrongWindow},
      {"plugin:fs|read_file", "main2", true, Verdict::WrongWindow},
      {"plugin:fs|read_file", "main", false, Verdict::RemoteOrigin},
      {"plugin:fs|read_file", "other", false, Verdict::WrongWindow},
      // Host commands are answered by the handler, never through this list.
      {"db_query", "main", true, Verdict::NotAllowed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ctx().permissions.check(c.key, c.window, c.local), c.verdict)
        << c.key << " from " << c.window;
}

TEST(Permissions, WindowPatternsAreGlobs) {
  // The pattern doc-* needs its hyphen, so doc-1 matches and doc does not. The second grant is not
  // limited to local origins, so a remote call from b is allowed, where the shared context would
  // answer RemoteOrigin.
  PermissionAuthority auth({{"plugin:x|y", {"doc-*"}, true}, {"plugin:x|z", {"a", "b"}, false}});
  EXPECT_EQ(auth.check("plugin:x|y", "doc-1", true), Verdict::Allowed);
  EXPECT_EQ(auth.check("plugin:x|y", "doc", true), Verdict::WrongWindow);
  EXPECT_EQ(auth.check("plugin:x|z", "b", false), Verdict::Allowed);
  EXPECT_EQ(auth.key_count(), 2u);
}

TEST(Permissions, FileScopeAndAssetScope) {
  // Vectors compare element by element, so here the order of the patterns counts, unlike that of
  // the keys. The names with a dollar sign are still unexpanded at this stage.
  EXPECT_EQ(ctx().fs_scope.allow,
            (std::vector<std::string>{"$HOME/**", "$DOWNLOAD/**", "$DESKTOP/**", "$DOCUMENT/**"}));
  EXPECT_TRUE(ctx().fs_scope.deny.empty());
  EXPECT_EQ(ctx().asset_scope, std::vector<std::string>{"$APPDATA/**"});
}

TEST(Permissions, CataloguesDefineTheGrantedEntries) {
  // Being listed here does not grant anything: core:window:allow-close and fs:allow-remove must be
  // known identifiers, although the verdict table refuses plugin:window|close and
  // plugin:fs|remove.
  const auto& ids = ctx().permission_identifiers;
  for (const char* id : {"core:default", "core:window:default", "core:window:allow-start-dragging",
                         "core:window:allow-close", "deep-link:default", "dialog:default",
                         "fs:default", "fs:allow-write-text-file", "fs:scope", "fs:allow-remove",
                         "process:allow-restart", "shell:allow-open", "updater:default"})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
}
