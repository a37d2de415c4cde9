// What a shell plugin sees of the shell, and what the shell sees of a plugin.
// No GTK here: plugin logic stays testable without a display; a plugin that
// needs GTK (dialogs) keeps that in its own .cpp under src/shell/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/shell.hpp"

namespace lumora {

// Answers a plugin call exactly once, from any thread.
using Responder = std::function<void(CommandResult)>;

struct PluginCall {
  std::string command;    // "read_file" of "plugin:fs|read_file"
  std::string args_json;  // the call's JSON object of arguments
  Responder respond;
};

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual AppHandle& app() = 0;
  virtual const AppContext& context() const = 0;
  // The process arguments, program path first (single instance, deep links).
  virtual const std::vector<std::string>& process_args() const = 0;
  // Runs `task` on the main thread's loop (from any thread).
  virtual void post_main(std::function<void()> task) = 0;
  // Runs `task` on a worker thread (blocking work: network, disk).
  virtual void spawn(std::function<void()> task) = 0;
  // Emits an event to the page's listeners (any thread); payload is JSON text.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Sends one message to a page callback channel (any thread).
  virtual void send_channel(std::uint64_t channel_id, std::string payload_json) = 0;
  // Ends the process now with `status` (single-instance hand-off, restart).
  [[noreturn]] virtual void exit_process(int status) = 0;
};

class ShellPlugin : public Plugin {
 public:
  // Called once when the application is built, in registration order,
  // before any window exists.
  virtual void initialize(PluginHost& host) { (void)host; }
  // Called on the main thread after the permission check passed. Returns
  // false when the plugin has no such command (the shell then rejects it).
  virtual bool handle(PluginCall call) = 0;
  // Called on the main thread when the event loop ends.
  virtual void on_exit() {}
};

}  // namespace lumora
