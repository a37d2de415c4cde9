/*
 * Starts the application with its plugins, database set-up and command handler, then exits with
 * its status.
 */
#include <cstdlib>

#include "db/db.hpp"
#include "lib/assets.hpp"
#include "lib/dispatch.hpp"
#include "lib/startup.hpp"

namespace lumora {

void run() {
  auto builder = shell::default_builder();
  int status = start_application(*builder, startup_plugins(), db::init_database, dispatch_command, [] {
    auto context = std::make_unique<AppContext>(build_app_context());
    context->assets = &builtin_assets();
    return context;
  });
  // Needed because run is declared [[noreturn]].
  std::exit(status);
}

}  // namespace lumora
