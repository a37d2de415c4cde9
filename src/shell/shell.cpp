// The GTK application: event loop, plugins, and the host services plugins
// use. The window and its web view are in window.cpp.
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/text.hpp"
#include "shell/gtk_access.hpp"
#include "shell/shell_internal.hpp"

namespace lumora::gtkshell {

namespace {

// Set by initialize_plugins() and cleared at the end of run(); code that may run outside that span
// must expect null.
Shell* g_shell = nullptr;

// Exceptions stop here because the caller is GLib, whose C frames they must not unwind through. A
// failed task is logged and the loop goes on.
void run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumora: task on the main loop failed: %s\n", e.what());
  }
}

// Removing the source makes the task run once; GLib then calls delete_task to free it.
gboolean idle_task(gpointer data) {
  run_task(data);
  return G_SOURCE_REMOVE;
}

// The source's destroy notify: it frees the task after its run, and also when the source is
// destroyed before it ran.
void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void post(std::function<void()> task) { post_to_main_loop(std::move(task)); }

// Splits the kernel's NUL-terminated argument list. "app\0--x\0" gives two strings, an empty
// argument is kept as an empty string, and an unreadable file gives an empty list.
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

std::filesystem::path user_dir(GUserDirectory which) {
  const char* d = g_get_user_special_dir(which);
  return d ? std::filesystem::path(d) : std::filesystem::path();
}

}  // namespace

// The default priority, not the idle one, puts tasks ahead of GTK's redraws; tasks of equal
// priority run in the order posted. Even a call from the main thread is deferred to a later
// dispatch.
void post_to_main_loop(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, idle_task, new std::function<void()>(std::move(task)),
                  delete_task);
}

Shell* current_shell() { return g_shell; }

GtkWindow* main_gtk_window() { return g_shell ? g_shell->window() : nullptr; }

// ---- ReplyToken, WorkerPool ----

ReplyToken::~ReplyToken() {
  // exchange() returns the old value, so just one of finish() and this destructor delivers. The
  // callback is moved into the task because the token is gone by the time the task runs.
  if (!done_.exchange(true)) {
    auto deliver = std::move(deliver_);
    post([deliver] { deliver(CommandResult::error("the call ended without an answer")); });
  }
}

void ReplyToken::finish(CommandResult result) {
  // A second answer is dropped silently.
  if (done_.exchange(true)) return;
  auto deliver = std::move(deliver_);
  post([deliver, r = std::move(result)]() mutable { deliver(std::move(r)); });
}

// Queues the task and starts a thread when no worker is idle, up to 8. With all 8 busy the task
// waits; notify_one() then wakes nobody, but a worker looks at the queue again before it sleeps.
void WorkerPool::spawn(std::function<void()> task) {
  std::unique_lock lock(q_->mu);
  q_->tasks.push_back(std::move(task));
  if (q_->idle == 0 && q_->threads < 8) {
    ++q_->threads;
    // Detached: a worker stuck in a network read must not hold up the exit.
    std::thread([q = q_] {
      std::unique_lock lk(q->mu);
      for (;;) {
        // The loop rechecks after each wakeup, which may be spurious or come after another worker
        // took the task. `idle` changes under the mutex, so spawn() reads a consistent count.
        while (q->tasks.empty()) {
          ++q->idle;
          q->cv.wait(lk);
          --q->idle;
        }
        auto t = std::move(q->tasks.front());
        q->tasks.pop_front();
        // Tasks run unlocked, so they can call spawn() themselves and do not hold up the other
        // workers.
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
    : ctx_(ctx),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      handler_(std::move(handler)) {
  args_ = read_process_args();
  app_info_ = {ctx.product_name, ctx.version_text, ctx.identifier, LUMORA_SHELL_VERSION};
  const auto& data = ctx.data_dir;
  const UserDirs& user = ctx.user_dirs;
  dirs_.home = user.home.value_or(std::filesystem::path());
  // Without a data directory app_data stays empty, and create_main_window() then keeps the web
  // view's data in memory.
  if (data) {
    dirs_.app_data = *data;
    dirs_.app_log = *data / "logs";
  }
  dirs_.config = user.config_home.value_or(std::filesystem::path());
  dirs_.cache = user.cache_home.value_or(std::filesystem::path());
  dirs_.data = user.data_home.value_or(std::filesystem::path());
  // Joining an empty base with the identifier would give a path relative to the working directory,
  // so the app's own path stays empty instead.
  if (!dirs_.config.empty()) dirs_.app_config = dirs_.config / ctx.identifier;
  if (!dirs_.cache.empty()) dirs_.app_cache = dirs_.cache / ctx.identifier;
  dirs_.download = user_dir(G_USER_DIRECTORY_DOWNLOAD);
  dirs_.desktop = user_dir(G_USER_DIRECTORY_DESKTOP);
  dirs_.document = user_dir(G_USER_DIRECTORY_DOCUMENTS);
  dirs_.temp = g_get_tmp_dir();
  dirs_.runtime = user.runtime_dir.value_or(std::filesystem::path());
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Two levels up from the binary: /usr/bin/app gives /usr/share/ followed by the identifier.
  if (!ec) dirs_.resource = exe.parent_path().parent_path() / "share" / ctx.identifier;
  main_window_ = nullptr;
}

std::shared_ptr<Window> Shell::get_window(std::string_view label) {
  std::lock_guard lock(window_mu_);
  if (label == "main") return main_window_;
  return nullptr;
}

// Can be called from any thread and returns before the loop ends. The first status to be handled
// wins; later calls change nothing.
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
  post([this, event = std::string(event), payload = std::move(payload_json)] {
    deliver_event(event, payload);
  });
}

void Shell::send_channel(std::uint64_t channel_id, std::string payload_json) {
  post([this, channel_id, payload = std::move(payload_json)] {
    // Checked inside the task, on the main thread, because the window may close between posting
    // and running.
    if (!view_) return;
    // The payload is pasted into the script as it is, so it must be valid JSON. The && makes the
    // call do nothing on a page without the bridge.
    std::string script = "window.__LUMORA_IPC__&&window.__LUMORA_IPC__.deliver(" +
                         std::to_string(channel_id) + "," + (payload.empty() ? "null" : payload) +
                         ")";
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void Shell::exit_process(int status) {
  // _exit() skips destructors, exit handlers and stdio's own flush, so buffered output has to be
  // written first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void Shell::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!view_) return;
  std::string script;
  // One deliver() call is appended per matching listener and all run in a single evaluation; with
  // no match the page is not touched.
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    script += "window.__LUMORA_IPC__&&window.__LUMORA_IPC__.deliver(" + std::to_string(l.channel) +
              ",{\"event\":" + json_string(event) + ",\"id\":" + std::to_string(l.id) +
              ",\"payload\":" + (payload_json.empty() ? "null" : payload_json) + "});";
  }
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

gboolean on_ready_cb(gpointer data) {
  static_cast<Shell*>(data)->on_ready();
  return G_SOURCE_REMOVE;
}

}  // namespace

void Shell::on_ready() {
  // The window comes before the setup hook, so the hook can already find it through get_window().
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
    // Marked as quitting here so that an exit() already posted cannot replace status 101.
    quitting_ = true;
    exit_status_ = 101;
    gtk_main_quit();
    return;
  }
  try {
    // If this throws, asset_scope_ stays empty and serve_asset_scheme() refuses file requests,
    // while the rest of the app runs on.
    asset_scope_.emplace(asset_path_scope(ctx_));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumora: asset scope unusable, local files will not be served: %s\n",
                 e.what());
  }
  ready_ = true;
}

ShellPlugin* Shell::find_plugin(std::string_view name) {
  for (auto& p : plugins_)
    if (p->name() == name) return dynamic_cast<ShellPlugin*>(p.get());
  return nullptr;
}

void Shell::initialize_plugins() {
  // Set before the first plugin starts, since a plugin may need current_shell() while it
  // initializes.
  g_shell = this;
  for (auto& p : plugins_) {
    if (auto* sp = dynamic_cast<ShellPlugin*>(p.get())) sp->initialize(*this);
  }
}

void Shell::exit_plugins() {
  for (auto& p : plugins_) {
    if (auto* sp = dynamic_cast<ShellPlugin*>(p.get())) {
      // Caught per plugin, so one failure does not keep the later ones from cleaning up.
      try {
        sp->on_exit();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "lumora: plugin %s failed at exit: %s\n",
                     std::string(p->name()).c_str(), e.what());
      }
    }
  }
}

int Shell::run() {
  // High priority puts on_ready() ahead of tasks that plugins posted while initializing, which
  // wait at default priority.
  g_idle_add_full(G_PRIORITY_HIGH, on_ready_cb, this, nullptr);
  // A session logout or `kill` is a quit like Ctrl+Q: plugins clean up
  // (the single-instance socket) and local storage is written out.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib calls this from the main loop, not from the signal handler, so it may use ordinary
    // functions.
    g_unix_signal_add(
        sig,
        +[](gpointer self) -> gboolean {
          static_cast<Shell*>(self)->exit(0);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  gtk_main();
  // Plugins clean up before the window and the view are torn down below.
  exit_plugins();
  {
    std::lock_guard lock(window_mu_);
    main_window_ = nullptr;
  }
  if (window_) {
    GtkWidget* w = GTK_WIDGET(window_);
    // Cleared before the destroy, so callbacks and tasks that still run find no window. After
    // window_closed() both are null already and this block is skipped.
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
  // Runs for 400 ms: the inner loop drains what is pending without blocking, then sleeps 10 ms.
  // Posted tasks still run here, after the view is gone.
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
    // The shell outlives the loop: plugins' worker threads may still post.
    static Shell* shell = nullptr;
    // Not deleted. The shell keeps a reference to `context`, not a copy, so the context must live
    // as long as the shell is used.
    shell = new Shell(context, std::move(plugins_), std::move(setup_), std::move(handler_));
    try {
      // Plugins first, the display after: a later launch hands off to the
      // running instance and ends here even where no display can be opened.
      shell->initialize_plugins();
      if (!gtk_init_check(nullptr, nullptr)) {
        // The plugins are already initialized at this point, so they need their cleanup even
        // though the loop never starts.
        shell->exit_plugins();
        return {1, std::string("cannot open the display (is DISPLAY set?)")};
      }
      return {shell->run(), std::nullopt};
    } catch (const std::exception& e) {
      return {101, std::string(e.what())};
    }
  }
};

}  // namespace

}  // namespace lumora::gtkshell

namespace lumora::shell {
std::unique_ptr<AppBuilder> default_builder() {
  return std::make_unique<gtkshell::GtkAppBuilder>();
}
}  // namespace lumora::shell
