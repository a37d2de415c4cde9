// A headless shell: no window, no plugins that do anything. Commands arrive
// as JSON lines on standard input and answers leave as JSON lines on
// standard output, so the host's start-up, setup hook and command handler
// can be driven by tests without a display.
//
// Request:  {"id": <any JSON>, "cmd": "<name>", "args": {...}}
// Answer:   {"id": <same>, "ok": <value>}  or  {"id": <same>, "err": "<text>"}
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "config/app_context.hpp"
#include "host/commands.hpp"
#include "host/shell.hpp"

namespace lumora {

namespace {

// Carries nothing but a name. The string is owned here, so the view returned by name() stays valid
// for as long as the plugin lives.
class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

class StdioApp : public AppHandle {
 public:
  // The context is kept by reference and must outlive the app; run() meets this by making the app
  // a local of the call that received the context.
  explicit StdioApp(const AppContext& context) : context_(context) {}
  std::shared_ptr<Window> get_window(std::string_view) override { return nullptr; }
  StateStore& state() override { return state_; }
  const AppContext& context() const override { return context_; }
  // Only records the request. The loop in run() looks at the flag before reading the next line, so
  // the command that asked to exit still gets its answer, and a later call replaces the status.
  void exit(int status) override {
    exit_requested_ = true;
    status_ = status;
  }
  bool exit_requested() const { return exit_requested_; }
  int status() const { return status_; }

 private:
  const AppContext& context_;
  StateStore state_;
  bool exit_requested_ = false;
  int status_ = 0;
};

class StdioBuilder : public CollectingAppBuilder {
 public:
  RunResult run(const AppContext& context) override {
    StdioApp app(context);
    // A failed setup hook ends the run with status 101 before any input is read.
    if (setup_) {
      if (auto err = setup_(app)) {
        std::fprintf(stderr, "%s\n", err->c_str());
        return {101, std::nullopt};
      }
    }
    std::ios::sync_with_stdio(false);
    std::string line;
    std::string out;
    while (!app.exit_requested() && std::getline(std::cin, line)) {
      // Blank lines get no answer; `\r` is in the set so that an empty line with a CRLF ending
      // counts as blank too.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      out.clear();
      answer(app, line, out);
      out.push_back('\n');
      std::fwrite(out.data(), 1, out.size(), stdout);
      // Without a flush per answer, a peer that waits for each reply over a pipe could block while
      // the text sits in the buffer.
      std::fflush(stdout);
    }
    return {app.status(), std::nullopt};
  }

 private:
  void answer(StdioApp& app, std::string_view line, std::string& out) {
    bytes::ArgsObject request;
    const auto bad = request.parse(line);
    const auto* id = request.find("id");
    // A malformed or too deep request still names its id when that could be
    // read, so the caller waiting on it gets its answer.
    const auto id_raw = id ? std::optional(id->raw) : find_member_raw(line, "id");
    out = "{\"id\":";
    out += id_raw.value_or("null");

    auto fail = [&](std::string_view text) {
      out += ",\"err\":";
      out += json_string(text);
      out += '}';
    };
    if (bad) return fail("invalid request: " + *bad);
    const auto* cmd_member = request.find("cmd");
    if (!cmd_member) return fail("invalid request: missing cmd");
    std::string cmd;
    if (auto err = bytes::read_string(cmd_member->raw, cmd))
      return fail("invalid request: cmd: " + *err);
    const auto* args = request.find("args");
    const std::string_view args_json = args ? args->raw : std::string_view("{}");

    if (cmd.starts_with("plugin:")) return fail("not supported on this platform");
    std::optional<CommandResult> result;
    if (handler_) result = handler_(cmd, args_json, app.state());
    if (!result) return fail(not_found_text(cmd));
    if (!result->ok) return fail(result->body);
    out += ",\"ok\":";
    out += result->body;
    out += '}';
  }
};

}  // namespace

namespace shell {

std::unique_ptr<AppBuilder> default_builder() { return std::make_unique<StdioBuilder>(); }

// The callback is dropped, so a second launch is never reported through this shell.
std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback) {
  return std::make_unique<NamedPlugin>("single-instance");
}
std::unique_ptr<Plugin> deep_link_plugin() { return std::make_unique<NamedPlugin>("deep-link"); }
std::unique_ptr<Plugin> shell_open_plugin() { return std::make_unique<NamedPlugin>("shell"); }
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<NamedPlugin>("dialog"); }
std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<NamedPlugin>("fs"); }
std::unique_ptr<Plugin> updater_plugin(UpdaterOptions) {
  return std::make_unique<NamedPlugin>("updater");
}
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<NamedPlugin>("process"); }

}  // namespace shell

}  // namespace lumora
