// The steps of start-up, apart from the process-wide entry run(), so a test
// can drive them with a fake shell.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "db/db.hpp"
#include "host/shell.hpp"
#include "papers/papers.hpp"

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

// An import stores its file before its row exists; a file left without a row
// by a killed or crashed import is removed once it is older than this.
inline constexpr std::chrono::minutes kStrayPaperAge{10};

// Removes the PDFs under papers/ that no paper row names and that were
// written more than kStrayPaperAge before `now`. Nothing is removed when the
// rows cannot be read. Returns how many files went.
std::size_t sweep_stray_papers(db::DbState& db, const papers::PaperStore& store,
                               std::filesystem::file_time_type now);

// Setup step: the sweep on the stored database and file store, if both exist.
void sweep_stray_papers(AppHandle& app);

}  // namespace lumora
