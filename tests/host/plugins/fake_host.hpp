// A PluginHost without a shell: tasks posted to "main" queue up until the
// test drains them; spawned tasks run on threads that the host joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/app_context.hpp"
#include "host/plugin_api.hpp"

namespace lumora::testing {

// Holds a reference to the host's context, not a copy, so what a test changes in host.ctx after
// construction is seen here too.
class FakeApp : public AppHandle {
 public:
  explicit FakeApp(const AppContext& ctx) : ctx_(ctx) {}
  std::shared_ptr<Window> get_window(std::string_view) override { return nullptr; }
  StateStore& state() override { return state_; }
  const AppContext& context() const override { return ctx_; }
  void exit(int) override {}

 private:
  const AppContext& ctx_;
  StateStore state_;
};

// Thrown instead of ending the process, so that a test can catch it and check the status.
struct ExitCalled {
  int status;
};

class FakeHost : public PluginHost {
 public:
  FakeHost() : app_(ctx) {}
  // Workers may still use the mutex and the event list, so they are joined before the members go.
  // Destroying a std::thread that is still joinable would also terminate the program.
  ~FakeHost() override { join(); }

  AppContext ctx;
  std::vector<std::string> args{"/usr/bin/lumora"};
  std::vector<std::pair<std::string, std::string>> events;  // guarded by mutex
  std::function<void(int)> on_exit_process;                 // default: throw ExitCalled

  AppHandle& app() override { return app_; }
  const AppContext& context() const override { return ctx; }
  const std::vector<std::string>& process_args() const override { return args; }
  // The task does not run here but on the thread that calls drain(). The notification wakes a test
  // that waits on cv for a main task to arrive.
  void post_main(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    main_tasks.push_back(std::move(task));
    cv.notify_all();
  }
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    workers.emplace_back(std::move(task));
  }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), std::move(payload));
  }
  void send_channel(std::uint64_t, std::string) override {}
  // A hook may return, but this function must not, so the throw follows it in that case too.
  [[noreturn]] void exit_process(int status) override {
    if (on_exit_process) on_exit_process(status);
    throw ExitCalled{status};
  }

  // Runs the tasks posted to "main" so far.
  void drain() {
    // The queue is swapped out under the lock and run without it. A task may therefore call
    // post_main or emit without deadlocking on the mutex; what it posts waits for the next
    // drain().
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      tasks.swap(main_tasks);
    }
    for (auto& t : tasks) t();
  }
  void join() {
    // Joining with the mutex held would deadlock with a worker that needs it to finish, for
    // example in emit().
    std::vector<std::thread> ws;
    {
      std::lock_guard lock(mutex);
      ws.swap(workers);
    }
    for (auto& w : ws) w.join();
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> main_tasks;

 private:
  FakeApp app_;
  std::vector<std::thread> workers;
};

// Calls a plugin command and waits for its answer.
inline CommandResult call(ShellPlugin& plugin, FakeHost& host, std::string command,
                          std::string args) {
  // The callback shares ownership of both values, so they stay valid even if the plugin keeps the
  // callback after this function has returned.
  auto result = std::make_shared<CommandResult>();
  auto done = std::make_shared<bool>(false);
  PluginCall c{std::move(command), std::move(args), [result, done](CommandResult r) {
                 *result = std::move(r);
                 *done = true;
               }};
  bool taken = plugin.handle(std::move(c));
  // An answer may be written by a spawned thread. Joining first makes that write visible here,
  // which is why a plain bool is enough. Main tasks are not drained, so an answer that depends on
  // one ends as "<no answer>".
  host.join();
  if (!taken) return CommandResult::error("<not handled>");
  if (!*done) return CommandResult::error("<no answer>");
  return *result;
}

}  // namespace lumora::testing
