/*
 * Carries start-up from registration to the shell's run loop, and clears out stored papers that no
 * database row names. start_application registers everything on the builder, has a helper thread
 * build the context, waits for it, and only then runs the application. The sweep compares old
 * files with the rows, and gives up without deleting when the rows can't be read.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/os_error.hpp"

namespace lumora {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Shared with the context thread without a lock: start_application reads the results only after
// pthread_join.
struct ContextJob {
  const ContextBuilder* build = nullptr;
  std::unique_ptr<AppContext> context;
  std::string error;
};

// An exception leaving a thread's start routine would terminate the process, so each one ends here
// as a null context. The message stays empty when the exception isn't a std::exception.
void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = (*job->build)();
  } catch (const std::exception& e) {
    job->context.reset();
    job->error = e.what();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

void focus_main_window(AppHandle& app, std::vector<std::string> args, std::string cwd) {
  (void)args;
  (void)cwd;
  if (auto window = app.get_window("main")) window->set_focus();
}

std::vector<std::unique_ptr<Plugin>> startup_plugins() {
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(shell::single_instance_plugin(focus_main_window));
  plugins.push_back(shell::deep_link_plugin());
  plugins.push_back(shell::shell_open_plugin());
  plugins.push_back(shell::dialog_plugin());
  plugins.push_back(shell::fs_plugin());
  plugins.push_back(shell::updater_plugin(shell::UpdaterOptions{}));
  plugins.push_back(shell::process_plugin());
  return plugins;
}

std::size_t sweep_stray_papers(db::DbState& db, const papers::PaperStore& store,
                               std::filesystem::file_time_type now) {
  // Files are listed before the rows are read, so a row added in between still protects its file.
  auto candidates = store.stored_keys_before(now - kStrayPaperAge);
  if (candidates.empty()) return 0;
  auto rows = db::db_query(db, "SELECT pdf_url FROM paper WHERE pdf_url IS NOT NULL",
                           nlohmann::json::array());
  if (!rows.ok) {
    std::fprintf(stderr, "[papers] stray file sweep skipped: %s\n", rows.body.c_str());
    return 0;
  }
  std::set<std::string> named;
  // With exceptions off, bad JSON gives a discarded value, which is not an array. Going on with an
  // empty set would make every candidate look stray.
  auto parsed = nlohmann::json::parse(rows.body, nullptr, false);
  if (!parsed.is_array()) return 0;
  for (const auto& row : parsed) {
    if (row.is_array() && !row.empty() && row[0].is_string())
      named.insert(row[0].get<std::string>());
  }
  std::size_t removed = 0;
  for (const auto& key : candidates) {
    if (named.count(key)) continue;
    auto r = store.paper_delete_file(key);
    if (r.ok) {
      ++removed;
    } else {
      std::fprintf(stderr, "[papers] %s\n", r.body.c_str());
    }
  }
  return removed;
}

void sweep_stray_papers(AppHandle& app) {
  auto* db = app.state().try_get<db::DbState>();
  auto* store = app.state().try_get<papers::PaperStore>();
  if (db && store) sweep_stray_papers(*db, *store, std::filesystem::file_time_type::clock::now());
}

int start_application(AppBuilder& builder, std::vector<std::unique_ptr<Plugin>> plugins,
                      SetupHook setup, CommandHandler handler,
                      const ContextBuilder& build_context) {
  for (auto& p : plugins) builder.plugin(std::move(p));
  builder.setup(std::move(setup));
  builder.invoke_handler(std::move(handler));

  ContextJob job;
  job.build = &build_context;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    // Pthread calls return their error code instead of setting errno, so rc carries the first
    // failure down to the message below.
    if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc == 0) pthread_join(thread, nullptr);
  }
  if (rc != 0) {
    std::fprintf(stderr, "%s\n", os_error("unable to create thread with 8MiB stack", rc).c_str());
    return 101;
  }
  // Also reached when the builder returns null without throwing; the message then has no reason.
  if (!job.context) {
    // Keeps the first line only: "bad value\nline 3" becomes "bad value". Without a newline, find
    // gives npos and substr keeps the whole text.
    std::string reason = job.error.substr(0, job.error.find('\n'));
    std::fprintf(stderr, "the generated configuration context failed during creation%s%s\n",
                 reason.empty() ? "" : ": ", reason.c_str());
    return 101;
  }

  // Kept for the life of the process: plugin threads may still read the
  // context while it exits, after static destructors have run.
  static auto* kept = new std::vector<std::unique_ptr<AppContext>>();
  kept->push_back(std::move(job.context));
  const AppContext& context = *kept->back();
  AppBuilder::RunResult result = builder.run(context);
  if (result.error) {
    std::fprintf(stderr, "running the application failed: %s\n", result.error->c_str());
    return 101;
  }
  return result.status;
}

}  // namespace lumora
