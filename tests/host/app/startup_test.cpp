/*
 * Exercises start-up without a real shell by defining the lumora::shell functions itself, so
 * startup_plugins() receives plugins that hold only a name. FakeBuilder logs what
 * start_application does to it and returns a result chosen by the test. The single-instance
 * callback is caught in a global, which lets a test play the part of a second launch. Because
 * these definitions take the shell's place at link time, a real shell cannot be linked into the
 * same test program.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/startup.hpp"

// A fake of the linked shell: plugins that only carry their names, and a
// builder that records what start-up does to it.
namespace {

struct NamedPlugin : lumora::Plugin {
  explicit NamedPlugin(std::string n) : n_(std::move(n)) {}
  std::string_view name() const override { return n_; }
  std::string n_;
};

lumora::SingleInstanceCallback g_single_instance_callback;

// Nothing is executed here: run() returns the preset result at once, so the setup hook and command
// handler are registered but never called.
struct FakeBuilder : lumora::AppBuilder {
  std::vector<std::string> calls;
  lumora::AppBuilder::RunResult result;
  const lumora::AppContext* ran_with = nullptr;

  // The name is copied into the log because the plugin is destroyed when this call ends.
  AppBuilder& plugin(std::unique_ptr<lumora::Plugin> p) override {
    calls.push_back("plugin " + std::string(p->name()));
    return *this;
  }
  AppBuilder& setup(lumora::SetupHook hook) override {
    // An empty hook is logged under another name, so the order test also proves that a callable
    // one was passed.
    calls.push_back(hook ? "setup" : "setup (none)");
    return *this;
  }
  AppBuilder& invoke_handler(lumora::CommandHandler handler) override {
    calls.push_back(handler ? "handler" : "handler (none)");
    return *this;
  }
  RunResult run(const lumora::AppContext& context) override {
    calls.push_back("run");
    // The tests only compare this pointer with null, to learn whether run() was reached; it is not
    // meant to be dereferenced after start-up returns.
    ran_with = &context;
    return result;
  }
};

struct FakeWindow : lumora::Window {
  std::string label_ = "main";
  int focused = 0;
  const std::string& label() const override { return label_; }
  void set_focus() override { ++focused; }
};

// Starts with no main window and logs each lookup, including those that find nothing. context()
// throws, so a callback that began to use it would fail its test.
struct FakeApp : lumora::AppHandle {
  std::shared_ptr<FakeWindow> main;
  std::vector<std::string> looked_up;
  lumora::StateStore store;
  std::shared_ptr<lumora::Window> get_window(std::string_view label) override {
    looked_up.emplace_back(label);
    return label == "main" ? main : nullptr;
  }
  lumora::StateStore& state() override { return store; }
  const lumora::AppContext& context() const override { throw std::logic_error("not used"); }
  void exit(int) override {}
};

std::unique_ptr<lumora::Plugin> named(const char* n) { return std::make_unique<NamedPlugin>(n); }

}  // namespace

namespace lumora::shell {
std::unique_ptr<AppBuilder> default_builder() { return std::make_unique<FakeBuilder>(); }
std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback cb) {
  g_single_instance_callback = std::move(cb);
  return named("single-instance");
}
std::unique_ptr<Plugin> deep_link_plugin() { return named("deep-link"); }
std::unique_ptr<Plugin> shell_open_plugin() { return named("shell"); }
std::unique_ptr<Plugin> dialog_plugin() { return named("dialog"); }
std::unique_ptr<Plugin> fs_plugin() { return named("fs"); }
std::unique_ptr<Plugin> updater_plugin(UpdaterOptions) { return named("updater"); }
std::unique_ptr<Plugin> process_plugin() { return named("process"); }
}  // namespace lumora::shell

namespace {

// Starts with stubs that do nothing: the setup hook reports no error and the handler takes no
// command. Only the builder and the context function vary between tests.
int start(FakeBuilder& b, lumora::ContextBuilder build) {
  return lumora::start_application(
      b, lumora::startup_plugins(), [](lumora::AppHandle&) { return std::optional<std::string>(); },
      [](std::string_view, std::string_view, lumora::StateStore&) {
        return std::optional<lumora::CommandResult>();
      },
      build);
}

lumora::ContextBuilder good_context() {
  return [] { return std::make_unique<lumora::AppContext>(); };
}

}  // namespace

// Compares the whole log, so a missing, repeated or reordered step fails. The single-instance
// plugin is expected first, and run must come after both hooks are in place.
TEST(Startup, RegistersInTheFixedOrderThenRuns) {
  FakeBuilder b;
  b.result.status = 0;
  EXPECT_EQ(start(b, good_context()), 0);
  EXPECT_EQ(b.calls,
            (std::vector<std::string>{"plugin single-instance", "plugin deep-link", "plugin shell",
                                      "plugin dialog", "plugin fs", "plugin updater",
                                      "plugin process", "setup", "handler", "run"}));
  EXPECT_NE(b.ran_with, nullptr);
}

// The context function measures the stack of whichever thread calls it, so the test holds whether
// start-up uses a separate thread or not. The least accepted size is 8 MiB, 8,388,608 bytes.
TEST(Startup, ContextIsBuiltOnALargeStack) {
  FakeBuilder b;
  std::size_t stack = 0;
  start(b, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    // pthread_getattr_np fills the attributes with resources that have to be released again.
    pthread_attr_destroy(&attr);
    return std::make_unique<lumora::AppContext>();
  });
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

// Failures map to 101, while a status from the shell passes through unchanged. In the "shell
// error" case the result holds status 0 and an error text, and the text decides: 101 is expected.
TEST(Startup, Statuses) {
  struct Case {
    const char* what;
    lumora::ContextBuilder build;
    lumora::AppBuilder::RunResult result;
    int status;
    const char* message;  // start of the text on standard error, or "" for none
    // Whether run() must have been reached; a context that throws or is null has to stop start-up
    // before that.
    bool ran;
  };
  const Case cases[] = {
      {"quit", good_context(), {0, std::nullopt}, 0, "", true},
      {"shell status passed on", good_context(), {3, std::nullopt}, 3, "", true},
      {"context throws",
       []() -> std::unique_ptr<lumora::AppContext> { throw std::runtime_error("bad glob"); },
       {0, std::nullopt},
       101,
       "the generated configuration context failed during creation: bad glob\n",
       false},
      {"context missing",
       [] { return std::unique_ptr<lumora::AppContext>(); },
       {0, std::nullopt},
       101,
       "the generated configuration context failed during creation",
       false},
      {"shell error",
       good_context(),
       {0, std::string("no display")},
       101,
       "running the application failed: no display",
       true},
  };
  for (const auto& c : cases) {
    FakeBuilder b;
    b.result = c.result;
    testing::internal::CaptureStderr();
    int status = start(b, c.build);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.what;
    // rfind from position 0 tests for a prefix. An empty message matches anything, so the silent
    // cases need the separate check below.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.what << ": " << err;
    if (!*c.message) {
      EXPECT_TRUE(err.empty()) << c.what;
    }
    EXPECT_EQ(b.ran_with != nullptr, c.ran) << c.what;
  }
}

TEST(Startup, SecondLaunchFocusesMainAndIgnoresItsArguments) {
  (void)lumora::startup_plugins();
  // The call above is made only for its side effect of filling the global; calling an empty
  // std::function would throw.
  ASSERT_TRUE(g_single_instance_callback);
  FakeApp app;
  g_single_instance_callback(app, {"/usr/bin/lumora", "lumora://x"},
                             "/tmp");  // no window yet: nothing happens
  app.main = std::make_shared<FakeWindow>();
  g_single_instance_callback(app, {"/usr/bin/lumora"}, "");
  lumora::focus_main_window(app, {}, "/home");
  // Three calls but two focuses, because the first finds no window. The third calls
  // focus_main_window directly and must behave like the registered callback.
  EXPECT_EQ(app.main->focused, 2);
  // Each call looks up "main" exactly once, whatever arguments or working directory it was given.
  EXPECT_EQ(app.looked_up, (std::vector<std::string>{"main", "main", "main"}));
}
