// The steps of start-up, apart from the process-wide entry run(), so a test
// can drive them with a fake shell.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "host/shell.hpp"

namespace lumora {

using ContextBuilder = std::function<std::unique_ptr<AppContext>()>;

// The seven plugins in their fixed order: single instance (focusing "main"),
// deep link, shell open, dialog, file system, updater, process.
std::vector<std::unique_ptr<Plugin>> startup_plugins();

// Focuses window "main": what a later launch's hand-off does.
void focus_main_window(AppHandle& app, std::vector<std::string> args, std::string cwd);

// Registers the plugins, the setup hook and the command handler on
// `builder`, builds the context on a thread with an 8 MiB stack, and runs
// the application. Returns the process status: the builder's, or 101 after
// a message on standard error. The context stays alive for the process.
int start_application(AppBuilder& builder, std::vector<std::unique_ptr<Plugin>> plugins,
                      SetupHook setup, CommandHandler handler, const ContextBuilder& build_context);

}  // namespace lumora
