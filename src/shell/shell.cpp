// The GTK application: event loop, plugins, the window "main" and the host
// services plugins use.
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "shell/gtk_access.hpp"
#include "shell/shell_internal.hpp"

namespace lumora::gtkshell {

namespace {

Shell* g_shell = nullptr;

void run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumora: task on the main loop failed: %s\n", e.what());
  }
}

gboolean idle_task(gpointer data) {
  run_task(data);
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, idle_task, new std::function<void()>(std::move(task)), delete_task);
}

std::vector<std::string> read_process_args() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < all.size()) out.push_back(all.substr(start));
  return out;
}

std::filesystem::path xdg_dir(const char* var, const char* fallback_under_home) {
  const char* v = std::getenv(var);
  if (v && *v == '/') return v;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / fallback_under_home;
  return {};
}

std::filesystem::path user_dir(GUserDirectory which) {
  const char* d = g_get_user_special_dir(which);
  return d ? std::filesystem::path(d) : std::filesystem::path();
}

class MainWindowHandle final : public Window {
 public:
  const std::string& label() const override { return label_; }
  void set_focus() override {
    post([] {
      if (GtkWindow* w = main_gtk_window()) {
        gtk_window_deiconify(w);
        gtk_window_present(w);
      }
    });
  }

 private:
  std::string label_ = "main";
};

}  // namespace

Shell* current_shell() { return g_shell; }

GtkWindow* main_gtk_window() { return g_shell ? g_shell->window() : nullptr; }

// ---- ReplyToken, WorkerPool ----

ReplyToken::~ReplyToken() {
  if (!done_.exchange(true)) {
    auto deliver = std::move(deliver_);
    post([deliver] { deliver(CommandResult::error("the call ended without an answer")); });
  }
}

void ReplyToken::finish(CommandResult result) {
  if (done_.exchange(true)) return;
  auto deliver = std::move(deliver_);
  post([deliver, r = std::move(result)]() mutable { deliver(std::move(r)); });
}

void WorkerPool::spawn(std::function<void()> task) {
  std::unique_lock lock(q_->mu);
  q_->tasks.push_back(std::move(task));
  if (q_->idle == 0 && q_->threads < 8) {
    ++q_->threads;
    // Detached: a worker stuck in a network read must not hold up the exit.
    std::thread([q = q_] {
      std::unique_lock lk(q->mu);
      for (;;) {
        while (q->tasks.empty()) {
          ++q->idle;
          q->cv.wait(lk);
          --q->idle;
        }
        auto t = std::move(q->tasks.front());
        q->tasks.pop_front();
        lk.unlock();
        try {
          t();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "lumora: worker task failed: %s\n", e.what());
        }
        lk.lock();
      }
    }).detach();
  } else {
    q_->cv.notify_one();
  }
}

// ---- Shell ----

Shell::Shell(const AppContext& ctx, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
             CommandHandler handler)
    : ctx_(ctx), plugins_(std::move(plugins)), setup_(std::move(setup)), handler_(std::move(handler)) {
  args_ = read_process_args();
  app_info_ = {ctx.product_name, ctx.version_text, ctx.identifier, LUMORA_SHELL_VERSION};
  auto data = app_data_dir(ctx.identifier);
  dirs_.home = xdg_dir("HOME", "");
  if (data) {
    dirs_.app_data = *data;
    dirs_.app_log = *data / "logs";
  }
  dirs_.config = xdg_dir("XDG_CONFIG_HOME", ".config");
  dirs_.cache = xdg_dir("XDG_CACHE_HOME", ".cache");
  dirs_.data = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!dirs_.config.empty()) dirs_.app_config = dirs_.config / ctx.identifier;
  if (!dirs_.cache.empty()) dirs_.app_cache = dirs_.cache / ctx.identifier;
  dirs_.download = user_dir(G_USER_DIRECTORY_DOWNLOAD);
  dirs_.desktop = user_dir(G_USER_DIRECTORY_DESKTOP);
  dirs_.document = user_dir(G_USER_DIRECTORY_DOCUMENTS);
  dirs_.temp = g_get_tmp_dir();
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') dirs_.runtime = rt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) dirs_.resource = exe.parent_path().parent_path() / "share" / ctx.identifier;
  main_window_ = nullptr;
}

std::shared_ptr<Window> Shell::get_window(std::string_view label) {
  std::lock_guard lock(window_mu_);
  if (label == "main") return main_window_;
  return nullptr;
}

void Shell::exit(int status) {
  post([this, status] {
    if (quitting_) return;
    quitting_ = true;
    exit_status_ = status;
    gtk_main_quit();
  });
}

void Shell::post_main(std::function<void()> task) { post(std::move(task)); }

void Shell::emit(std::string_view event, std::string payload_json) {
  post([this, event = std::string(event), payload = std::move(payload_json)] { deliver_event(event, payload); });
}

void Shell::send_channel(std::uint64_t channel_id, std::string payload_json) {
  post([this, channel_id, payload = std::move(payload_json)] {
    if (!view_) return;
    std::string script = "window.__LUMORA_IPC__&&window.__LUMORA_IPC__.deliver(" +
                         std::to_string(channel_id) + "," + (payload.empty() ? "null" : payload) + ")";
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void Shell::exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void Shell::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!view_) return;
  std::string script;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    script += "window.__LUMORA_IPC__&&window.__LUMORA_IPC__.deliver(" + std::to_string(l.channel) +
              ",{\"event\":" + json_quote(event) + ",\"id\":" + std::to_string(l.id) +
              ",\"payload\":" + (payload_json.empty() ? "null" : payload_json) + "});";
  }
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// ---- window and web view ----

namespace {

gboolean on_ready_cb(gpointer data) {
  static_cast<Shell*>(data)->on_ready();
  return G_SOURCE_REMOVE;
}

void open_externally(const std::string& uri) {
#ifdef LUMORA_AUTOMATION
  // End-to-end tests record the hand-over instead of starting a browser.
  if (const char* log = std::getenv("LUMORA_E2E_OPEN_LOG"); log && *log) {
    std::ofstream(log, std::ios::app) << uri << "\n";
    return;
  }
#endif
  const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
  GError* err = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &err)) {
    std::fprintf(stderr, "lumora: opening a link in the browser failed: %s\n", err ? err->message : "?");
    g_clear_error(&err);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  NavigationVerdict verdict = judge_navigation(uri);
  if (verdict == NavigationVerdict::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::OpenExternally && webkit_navigation_action_is_user_gesture(action)) {
    open_externally(uri);
  } else {
    std::fprintf(stderr, "lumora: navigation refused: %s\n", redact_log_line(uri).c_str());
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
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

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Shell*>(data)->set_fullscreen_state((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Shell*>(data)->exit(0);
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) { static_cast<Shell*>(data)->window_closed(); }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners of the old one.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->forget_page_listeners();
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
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
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context().product_name.c_str());
  const auto& v = shell->context().version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}
#endif

}  // namespace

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
      std::lock_guard lock(window_mu_);
      main_window_ = nullptr;
    }
    window_ = nullptr;
    view_ = nullptr;
    gtk_widget_destroy(w);
  }
  exit(0);
}

bool Shell::page_is_app_origin() const {
  if (!view_) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_app_origin(uri);
}

void Shell::apply_window_config(const WindowConfig& wc) {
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
    if (view_) gtk_widget_set_size_request(GTK_WIDGET(view_), geometry.min_width, geometry.min_height);
  }
  gtk_window_set_resizable(window_, wc.resizable);
  gtk_window_set_decorated(window_, wc.decorations);
  if (wc.hidden_title) {
    // A header bar with the desktop's buttons and no title text; the title
    // stays for the task switcher.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_window_set_titlebar(window_, bar);
    gtk_widget_show_all(bar);
  }
  // After the title bar: setting one clears the title.
  gtk_window_set_title(window_, wc.title.empty() ? ctx_.product_name.c_str() : wc.title.c_str());
  if (wc.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (wc.maximized) gtk_window_maximize(window_);
  if (wc.fullscreen) gtk_window_fullscreen(window_);
  if (!ctx_.default_window_icon_rgba.empty() &&
      ctx_.default_window_icon_rgba.size() ==
          static_cast<std::size_t>(ctx_.default_window_icon_width * ctx_.default_window_icon_height * 4)) {
    GBytes* bytes = g_bytes_new(ctx_.default_window_icon_rgba.data(), ctx_.default_window_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, ctx_.default_window_icon_width,
                                                ctx_.default_window_icon_height, ctx_.default_window_icon_width * 4);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
}

void Shell::create_main_window() {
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
    data_root = (dirs_.app_data / "webview").string();
    cache_root = (dirs_.app_data / "webview" / "cache").string();
  }
  WebKitWebsiteDataManager* manager =
      data_root.empty() ? webkit_website_data_manager_new_ephemeral()
                        : webkit_website_data_manager_new("base-data-directory", data_root.c_str(),
                                                          "base-cache-directory", cache_root.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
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
  automated = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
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
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "lumora_ipc", nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "lumora_log", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::lumora_ipc", G_CALLBACK(on_ipc_message), this);
  g_signal_connect(ucm, "script-message-with-reply-received::lumora_log", G_CALLBACK(on_log_message), this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "javascript-can-access-clipboard", TRUE, "enable-developer-extras",
#if defined(LUMORA_TEST_BUILD) || defined(LUMORA_AUTOMATION)
      TRUE,
#else
      FALSE,
#endif
      "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       ucm, "settings", settings, "is-controlled-by-automation", automated,
                                       nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), "main");
  apply_window_config(wc);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  {
    std::lock_guard lock(window_mu_);
    main_window_ = std::make_shared<MainWindowHandle>();
  }
  // The root document is addressed as "/" so the page's router starts at
  // its root route.
  std::string url = wc.url;
  if (!url.empty() && url.front() == '/') url.erase(0, 1);
  if (url == "index.html") url.clear();
  if (!is_app_origin(url)) url = std::string(kAppOrigin) + "/" + url;
  webkit_web_view_load_uri(view_, url.c_str());
  if (wc.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (wc.focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Shell::on_ready() {
  create_main_window();
  // Same turn of the loop: no asset request or command is served before the
  // setup hook has returned.
  std::optional<std::string> error;
  try {
    if (setup_) error = setup_(*this);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error) {
    std::fprintf(stderr, "%s\n", error->c_str());
    std::fflush(stderr);
    quitting_ = true;
    exit_status_ = 101;
    gtk_main_quit();
    return;
  }
  try {
    asset_scope_.emplace(ctx_.asset_scope, std::vector<std::string>{}, platform_path_variables(ctx_.identifier));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumora: asset scope unusable, local files will not be served: %s\n", e.what());
  }
  ready_ = true;
}

ShellPlugin* Shell::find_plugin(std::string_view name) {
  for (auto& p : plugins_)
    if (p->name() == name) return dynamic_cast<ShellPlugin*>(p.get());
  return nullptr;
}

int Shell::run() {
  g_shell = this;
  for (auto& p : plugins_) {
    if (auto* sp = dynamic_cast<ShellPlugin*>(p.get())) sp->initialize(*this);
  }
  g_idle_add_full(G_PRIORITY_HIGH, on_ready_cb, this, nullptr);
  // A session logout or `kill` is a quit like Ctrl+Q: plugins clean up
  // (the single-instance socket) and local storage is written out.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer self) -> gboolean {
          static_cast<Shell*>(self)->exit(0);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  gtk_main();
  for (auto& p : plugins_) {
    if (auto* sp = dynamic_cast<ShellPlugin*>(p.get())) {
      try {
        sp->on_exit();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "lumora: plugin %s failed at exit: %s\n", std::string(p->name()).c_str(), e.what());
      }
    }
  }
  {
    std::lock_guard lock(window_mu_);
    main_window_ = nullptr;
  }
  if (window_) {
    GtkWidget* w = GTK_WIDGET(window_);
    window_ = nullptr;
    view_ = nullptr;
    gtk_widget_destroy(w);
  }
  if (web_context_) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
  // Closing the page lets the web processes write out local storage; give
  // them a moment before the process ends.
  gint64 until = g_get_monotonic_time() + 400 * 1000;
  while (g_get_monotonic_time() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10 * 1000);
  }
  g_shell = nullptr;
  return exit_status_;
}

// ---- builder ----

namespace {

class GtkAppBuilder final : public CollectingAppBuilder {
 public:
  RunResult run(const AppContext& context) override {
    if (!gtk_init_check(nullptr, nullptr)) return {1, std::string("cannot open the display (is DISPLAY set?)")};
    // The shell outlives the loop: plugins' worker threads may still post.
    static Shell* shell = nullptr;
    shell = new Shell(context, std::move(plugins_), std::move(setup_), std::move(handler_));
    try {
      return {shell->run(), std::nullopt};
    } catch (const std::exception& e) {
      return {101, std::string(e.what())};
    }
  }
};

}  // namespace

}  // namespace lumora::gtkshell

namespace lumora::shell {
std::unique_ptr<AppBuilder> default_builder() { return std::make_unique<gtkshell::GtkAppBuilder>(); }
}  // namespace lumora::shell
