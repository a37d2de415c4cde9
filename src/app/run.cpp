/*
 * Hands the linked shell, the plugins, the setup hook and the command dispatcher to
 * start_application, then exits with the status it returns.
 */
#include "app/run.hpp"

#include <cstdlib>

#include "app/dispatch.hpp"
#include "app/startup.hpp"
#include "base/xdg.hpp"
#include "config/assets.hpp"
#include "db/db.hpp"
#include "papers/papers.hpp"

namespace lumora {

std::optional<std::string> setup_host(AppHandle& app) {
  // A database error ends setup before the paper store exists; the sweep comes last because it
  // looks up both in the app state.
  if (auto error = db::init_database(app)) return error;
  papers::init_paper_store(app);
  sweep_stray_papers(app);
  return std::nullopt;
}

void run() {
  auto builder = shell::default_builder();
  int status = start_application(*builder, startup_plugins(), setup_host, dispatch_command, [] {
    auto context = std::make_unique<AppContext>(build_app_context());
    context->assets = &builtin_assets();
    // The one place the user's paths are read from the environment.
    read_user_paths(*context, process_env);
    return context;
  });
  std::exit(status);
}

}  // namespace lumora
