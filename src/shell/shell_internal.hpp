// The GTK shell's own state, shared by its source files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.hpp"
#include "config/scope.hpp"
#include "host/plugin_api.hpp"
#include "host/shell.hpp"
#include "shell/pure/bridge_core.hpp"

namespace lumora::gtkshell {

// The page's bridge runs in the page's own world; the relay, in
// kBridgeWorld, is the only script that reaches the message handlers.
inline constexpr const char* kBridgeWorld = "lumora-bridge";
const char* bridge_script();
const char* bridge_relay_script();
const char* first_frame_script();  // automation builds

// Script message handlers of the window's web view.
gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data);
gboolean on_log_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data);

// Answers one page call exactly once. Whatever thread calls finish(), the
// answer is delivered on the main thread; a token dropped unanswered
// rejects the call.
class ReplyToken {
 public:
  using Deliver = std::function<void(CommandResult)>;  // main thread
  explicit ReplyToken(Deliver deliver) : deliver_(std::move(deliver)) {}
  ~ReplyToken();
  void finish(CommandResult result);

 private:
  std::atomic<bool> done_{false};
  Deliver deliver_;
};

class WorkerPool {
 public:
  void spawn(std::function<void()> task);

 private:
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    unsigned idle = 0, threads = 0;
  };
  std::shared_ptr<Queue> q_ = std::make_shared<Queue>();
};

class Shell final : public AppHandle, public PluginHost {
 public:
  Shell(const AppContext& ctx, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
        CommandHandler handler);

  // AppHandle
  std::shared_ptr<Window> get_window(std::string_view label) override;
  StateStore& state() override { return state_; }
  const AppContext& context() const override { return ctx_; }
  void exit(int status) override;

  // PluginHost
  AppHandle& app() override { return *this; }
  const std::vector<std::string>& process_args() const override { return args_; }
  void post_main(std::function<void()> task) override;
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  void emit(std::string_view event, std::string payload_json) override;
  void send_channel(std::uint64_t channel_id, std::string payload_json) override;
  [[noreturn]] void exit_process(int status) override;

  // Before the display is opened; run() then starts the loop, and at its
  // end exit_plugins() lets every plugin clean up.
  void initialize_plugins();
  void exit_plugins();
  int run();

  // Main thread only from here on.
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool page_is_app_origin() const;
  void handle_page_call(std::string name, std::string_view args_json,
                        std::shared_ptr<ReplyToken> reply);
  void deliver_event(const std::string& event, const std::string& payload_json);
  void serve_app_scheme(WebKitURISchemeRequest* request);
  void serve_asset_scheme(WebKitURISchemeRequest* request);
  void forget_page_listeners() { listeners_.clear(); }
  void on_ready();
  void toggle_fullscreen();
  void set_fullscreen_state(bool on) { fullscreen_ = on; }
  void window_closed();

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t channel;
  };

  void create_main_window();
  void apply_window_config(const WindowConfig& wc);
  CommandResult core_command(const Route& route, std::string_view args_json);
  CommandResult event_command(const std::string& command, std::string_view args_json);
  CommandResult window_command(const std::string& command, std::string_view args_json);
  CommandResult webview_command(const std::string& command, std::string_view args_json);
  void serve_ipc(WebKitURISchemeRequest* request, const std::string& command);
  ShellPlugin* find_plugin(std::string_view name);

  const AppContext& ctx_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  StateStore state_;
  std::vector<std::string> args_;
  WorkerPool pool_;
  AppInfo app_info_;
  PathDirs dirs_;
  std::optional<PathScope> asset_scope_;

  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool fullscreen_ = false;
  bool ready_ = false;  // setup hook returned
  int exit_status_ = 0;
  bool quitting_ = false;

  std::vector<Listener> listeners_;
  std::uint64_t next_listener_ = 1;

  std::mutex window_mu_;
  std::shared_ptr<Window> main_window_;  // any thread, under window_mu_
};

Shell* current_shell();

// Runs `task` on the main loop (from any thread).
void post_to_main_loop(std::function<void()> task);

}  // namespace lumora::gtkshell
