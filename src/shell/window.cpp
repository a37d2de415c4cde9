// The window "main" and its web view: creation from the window
// configuration, navigation policy, keys, and the URL schemes' hookup.
#include <cstdio>
#include <fstream>

#include "base/files.hpp"
#include "shell/gtk_access.hpp"
#include "shell/shell_internal.hpp"

namespace lumora::gtkshell {

namespace {

// Holds no pointer to the GTK window but looks it up on the main loop at each use. A handle kept
// by another thread thus stays usable after the window has closed, when set_focus() does nothing.
class MainWindowHandle final : public Window {
 public:
  const std::string& label() const override { return label_; }
  void set_focus() override {
    post_to_main_loop([] {
      if (GtkWindow* w = main_gtk_window()) {
        gtk_window_deiconify(w);
        gtk_window_present(w);
      }
    });
  }

 private:
  std::string label_ = "main";
};

void open_externally(const std::string& uri) {
#ifdef LUMORA_AUTOMATION
  // End-to-end tests record the hand-over instead of starting a browser.
  if (const char* log = std::getenv("LUMORA_E2E_OPEN_LOG"); log && *log) {
    std::ofstream(log, std::ios::app) << uri << "\n";
    return;
  }
#endif
  // No shell is involved: the URI is passed as one argument, so characters such as & or ; in it
  // have no special meaning.
  const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
  GError* err = nullptr;
  // Does not wait for the child. An error means that xdg-open could not be started, for instance
  // because it is not installed; what it does afterwards is not seen here.
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                 G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &err)) {
    std::fprintf(stderr, "lumora: opening a link in the browser failed: %s\n",
                 err ? err->message : "?");
    g_clear_error(&err);
  }
}

// Decides where the page may go. Returning TRUE means the decision has been made here; FALSE
// leaves other kinds, such as response decisions, to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // The URI can be null, which std::string must not be built from.
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  NavigationVerdict verdict = judge_navigation(uri);
  // An allowed address may load in this view only. The same address asked for as a new window
  // falls through and is ignored, since the app has a single window.
  if (verdict == NavigationVerdict::Allow &&
      type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A user gesture is required, so a script cannot open the browser by itself; without one the
  // address is logged as refused.
  if (verdict == NavigationVerdict::OpenExternally &&
      webkit_navigation_action_is_user_gesture(action)) {
    open_externally(uri);
  } else {
    std::fprintf(stderr, "lumora: navigation refused: %s\n", redact_log_line(uri).c_str());
  }
  return TRUE;
}

// Null tells WebKit that no new view is made, so window.open() yields no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Runs before the page gets the key; TRUE keeps the key from it, FALSE passes it on.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // The mask leaves out Caps Lock and Num Lock, so they do not spoil the comparison. Caps Lock
  // still changes the key value, hence both q and Q below; Ctrl+Shift+Q has one modifier more and
  // does not match.
  guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods == GDK_CONTROL_MASK && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
    shell->exit(0);
    return TRUE;
  }
  if (mods == 0 && event->keyval == GDK_KEY_F11) {
    shell->toggle_fullscreen();
    return TRUE;
  }
  return FALSE;
}

// Follows the state that the window system reports, so fullscreen_ is also right after a change
// that did not come from toggle_fullscreen().
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Shell*>(data)->set_fullscreen_state(
      (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  return FALSE;
}

// TRUE stops GTK from destroying the window at once; run() does that after the loop has ended and
// the plugins have cleaned up.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Shell*>(data)->exit(0);
  return TRUE;
}

// Reached when the page closes itself, as with window.close().
void on_view_close(WebKitWebView*, gpointer data) { static_cast<Shell*>(data)->window_closed(); }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners of the old one.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->forget_page_listeners();
}

// The reload starts a new web process. Listeners of the lost page stay registered until the new
// document commits, when on_load_changed() clears them.
gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer) {
  std::fprintf(stderr, "lumora: the web process ended (%s); reloading\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
  webkit_web_view_reload(view);
  return TRUE;
}

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Shell*>(data)->serve_app_scheme(request);
}

void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Shell*>(data)->serve_asset_scheme(request);
}

#ifdef LUMORA_AUTOMATION
// Hands the automation session the existing view instead of creating another one.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context().product_name.c_str());
  const auto& v = shell->context().version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}
#endif

}  // namespace

// Only asks for the change; fullscreen_ is updated by on_window_state() once the window has really
// changed.
void Shell::toggle_fullscreen() {
  if (!window_) return;
  if (fullscreen_)
    gtk_window_unfullscreen(window_);
  else
    gtk_window_fullscreen(window_);
}

void Shell::window_closed() {
  if (window_) {
    GtkWidget* w = GTK_WIDGET(window_);
    {
      // The lock is needed because get_window() may read main_window_ from any thread. It is
      // released before the destroy, so no GTK callback runs under it.
      std::lock_guard lock(window_mu_);
      main_window_ = nullptr;
    }
    // Both pointers go before the destroy, because the view dies with the window and posted tasks
    // test view_ for null. On a second call this block is skipped and only exit() is repeated,
    // which ignores repeats.
    window_ = nullptr;
    view_ = nullptr;
    gtk_widget_destroy(w);
  }
  exit(0);
}

// Looks at the address now loaded in the view. Without a view, or before it has an address, the
// answer is no.
bool Shell::page_is_app_origin() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_app_origin(uri);
}

// Needs window_, and for the page's minimum size also view_, so create_main_window() makes both
// first. The window is not shown yet, which the title bar depends on: GTK wants it set before the
// window is realized.
void Shell::apply_window_config(const WindowConfig& wc) {
  // A zero or negative size falls back to 1440 x 900, each dimension on its own.
  int width = wc.width > 0 ? static_cast<int>(wc.width) : 1440;
  int height = wc.height > 0 ? static_cast<int>(wc.height) : 900;
  gtk_window_set_default_size(window_, width, height);
  if (wc.min_width > 0 || wc.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(wc.min_width);
    geometry.min_height = static_cast<int>(wc.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    // The hints count the header bar and borders; the minimum, like the
    // default size, is the page's own area.
    if (view_)
      gtk_widget_set_size_request(GTK_WIDGET(view_), geometry.min_width, geometry.min_height);
  }
  gtk_window_set_resizable(window_, wc.resizable);
  gtk_window_set_decorated(window_, wc.decorations);
  if (wc.hidden_title) {
    // A header bar with the desktop's buttons and no title text; the title
    // stays for the task switcher.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    // Without a custom title the header bar would show the window's title, so an empty box takes
    // its place.
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar),
                                    gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_window_set_titlebar(window_, bar);
    gtk_widget_show_all(bar);
  }
  // After the title bar: setting one clears the title.
  gtk_window_set_title(window_, wc.title.empty() ? ctx_.product_name.c_str() : wc.title.c_str());
  if (wc.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // The window is still hidden, so these two calls set the state in which it first appears.
  if (wc.maximized) gtk_window_maximize(window_);
  if (wc.fullscreen) gtk_window_fullscreen(window_);
  // The icon is used only if the data has exactly 4 bytes per pixel: 32 x 32 needs 4096 bytes, in
  // rows of 128. Otherwise the pixbuf would read outside the data, so the window is left without
  // this icon.
  if (!ctx_.default_window_icon_rgba.empty() &&
      ctx_.default_window_icon_rgba.size() ==
          static_cast<std::size_t>(ctx_.default_window_icon_width *
                                   ctx_.default_window_icon_height * 4)) {
    GBytes* bytes =
        g_bytes_new(ctx_.default_window_icon_rgba.data(), ctx_.default_window_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, ctx_.default_window_icon_width,
        ctx_.default_window_icon_height, ctx_.default_window_icon_width * 4);
    gtk_window_set_icon(window_, icon);
    // The window holds its own reference to the icon, and the pixbuf its own to the bytes, so both
    // local ones can go.
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
}

void Shell::create_main_window() {
  // Defaults for a configuration without a "main" window. An entry with that label replaces the
  // whole struct, not single fields, and if there are several the last one wins.
  WindowConfig wc;
  wc.label = "main";
  wc.url = "index.html";
  wc.title = ctx_.product_name;
  wc.width = 1440;
  wc.height = 900;
  wc.min_width = 900;
  wc.min_height = 600;
  wc.hidden_title = true;
  for (const auto& w : ctx_.windows)
    if (w.label == "main") wc = w;

  std::string data_root, cache_root;
  if (!dirs_.app_data.empty()) {
    // Local storage holds the sign-in token: both private to the user before
    // the web view writes anything. A failure here is the setup hook's to
    // report, with the data directory's own error.
    if (make_private_directory(dirs_.app_data) == 0)
      (void)make_private_directory(dirs_.app_data / "webview");
    data_root = (dirs_.app_data / "webview").string();
    cache_root = (dirs_.app_data / "webview" / "cache").string();
  }
  // Without a data directory the storage lives in memory and is lost when the program ends.
  WebKitWebsiteDataManager* manager =
      data_root.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_root.c_str(),
                                            "base-cache-directory", cache_root.c_str(), nullptr);
  // The context keeps its own reference to the manager. run() releases the context after the
  // window is destroyed.
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // "Secure" keeps requests to these schemes from being blocked as mixed content. "CORS enabled"
  // lets the page fetch across the two, which the headers of serve_asset_scheme() then permit.
  for (const char* scheme : {"lumora", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context_, "lumora", app_scheme_cb, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, "asset", asset_scheme_cb, this, nullptr);

  bool automated = false;
#ifdef LUMORA_AUTOMATION
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  // Automation is allowed throughout such a build, but the view is marked as controlled only when
  // this variable is set.
  automated = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Injected at document start, before the page's own scripts run. The two nulls are the allow and
  // block lists, so the script applies to every address in the top frame.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
#ifdef LUMORA_AUTOMATION
  WebKitUserScript* frame_script =
      webkit_user_script_new(first_frame_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, frame_script);
  webkit_user_script_unref(frame_script);
#endif
  // A separate script world shares the document with the page but not its JavaScript variables, so
  // the page cannot reach the relay's objects.
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      bridge_relay_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, relay);
  webkit_user_script_unref(relay);
  // In the relay's world only: no script of a sub-frame can post to them.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "lumora_ipc",
                                                                         kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "lumora_log",
                                                                         kBridgeWorld);
  // The part after "::" is the signal's detail: each callback gets the messages of its own handler
  // name.
  g_signal_connect(ucm, "script-message-with-reply-received::lumora_ipc",
                   G_CALLBACK(on_ipc_message), this);
  g_signal_connect(ucm, "script-message-with-reply-received::lumora_log",
                   G_CALLBACK(on_log_message), this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "javascript-can-access-clipboard", TRUE, "enable-developer-extras",
#if defined(LUMORA_TEST_BUILD) || defined(LUMORA_AUTOMATION)
      TRUE,
#else
      FALSE,
#endif
      "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);

  // The context, the content manager and the automation flag can be set only at construction, so
  // everything above has to be ready by now.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                       "user-content-manager", ucm, "settings", settings,
                                       "is-controlled-by-automation", automated, nullptr));
  // The view holds its own references to both objects.
  g_object_unref(ucm);
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), "main");
  // Comes after the view's creation because the minimum size is also set on the view itself.
  apply_window_config(wc);
  // The container takes over the view's floating reference. From here the window owns the view and
  // destroys it along with itself.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  {
    std::lock_guard lock(window_mu_);
    // Published once the window is complete; until then get_window() returns null to other
    // threads.
    main_window_ = std::make_shared<MainWindowHandle>();
  }
  // The root document is addressed as "/" so the page's router starts at
  // its root route.
  std::string url = wc.url;
  // "/index.html" loses its slash, then matches the root document and ends as the origin plus "/".
  // "settings" becomes the origin plus "/settings", and a full address of the app's origin is used
  // unchanged.
  if (!url.empty() && url.front() == '/') url.erase(0, 1);
  if (url == "index.html") url.clear();
  if (!is_app_origin(url)) url = std::string(kAppOrigin) + "/" + url;
  // Only starts the load; the requests it causes arrive through the main loop, after on_ready()
  // has returned.
  webkit_web_view_load_uri(view_, url.c_str());
  if (wc.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  // Gives the keyboard focus to the page itself, so keys reach it without a click first.
  if (wc.focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

}  // namespace lumora::gtkshell
