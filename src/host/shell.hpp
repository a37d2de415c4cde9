// The application shell as the host sees it. The host's start-up code talks
// only to these types; the GTK/WebKitGTK shell (src/shell) and the headless
// stdio shell (src/stdio) each implement them, and each executable links
// exactly one of the two.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace lumora {

struct AppContext;  // app_context.hpp

// Outcome of one command. ok: `body` is the compact JSON text of the value.
// !ok: `body` is the error text itself (not yet JSON-quoted); the bridge
// rejects the page's promise with it as a JSON string.
struct CommandResult {
  bool ok = true;
  std::string body;

  static CommandResult value(std::string json) { return {true, std::move(json)}; }
  static CommandResult error(std::string text) { return {false, std::move(text)}; }
};

// Managed state, one value per type, stored by the setup hook and handed to
// commands by type.
class StateStore {
 public:
  template <class T, class... Args>
  T& manage(Args&&... args) {
    auto holder = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *holder;
    values_[std::type_index(typeid(T))] = std::move(holder);
    return ref;
  }
  template <class T>
  T* try_get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Posts a focus request to the main loop; safe from any thread.
  virtual void set_focus() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Safe from any thread; returns nullptr when no such window exists (yet).
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual StateStore& state() = 0;
  virtual const AppContext& context() const = 0;
  // Ends the event loop; run() then returns `status`.
  virtual void exit(int status) = 0;
};

// Opaque to the host: each shell defines its concrete plugins.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
};

// Single-instance callback: (app, arguments, working directory).
using SingleInstanceCallback =
    std::function<void(AppHandle&, std::vector<std::string>, std::string)>;

// Setup hook: runs once when the loop is ready, right after window "main"
// was created. A returned error text is fatal (status 101).
using SetupHook = std::function<std::optional<std::string>(AppHandle&)>;

// Command handler for every non-plugin command. nullopt: not taken; the
// shell then answers "Command <name> not found".
using CommandHandler = std::function<std::optional<CommandResult>(
    std::string_view name, std::string_view args_json, StateStore& state)>;

class AppBuilder {
 public:
  virtual ~AppBuilder() = default;
  virtual AppBuilder& plugin(std::unique_ptr<Plugin> plugin) = 0;
  virtual AppBuilder& setup(SetupHook hook) = 0;
  virtual AppBuilder& invoke_handler(CommandHandler handler) = 0;
  // Builds the application (plugins initialised in registration order; the
  // single-instance plugin may end the process here with status 0) and runs
  // the event loop until the application exits. Returns the exit status,
  // or an error text when building or running failed.
  struct RunResult {
    int status = 0;
    std::optional<std::string> error;
  };
  virtual RunResult run(const AppContext& context) = 0;
};

// Keeps what the host registers, so a shell only has to implement run().
class CollectingAppBuilder : public AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin) override {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  AppBuilder& setup(SetupHook hook) override {
    setup_ = std::move(hook);
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler) override {
    handler_ = std::move(handler);
    return *this;
  }

 protected:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

// Implemented by the linked shell.
namespace shell {
std::unique_ptr<AppBuilder> default_builder();

std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback callback);
std::unique_ptr<Plugin> deep_link_plugin();
std::unique_ptr<Plugin> shell_open_plugin();
std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> fs_plugin();
struct UpdaterOptions {};  // left at its defaults
std::unique_ptr<Plugin> updater_plugin(UpdaterOptions options = {});
std::unique_ptr<Plugin> process_plugin();
}  // namespace shell

}  // namespace lumora
