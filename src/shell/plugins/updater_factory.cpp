/*
 * Gives the caller sole ownership of a newly built updater plugin.
 */
#include "host/shell.hpp"
#include "plugins/updater.hpp"

namespace lumora::shell {

std::unique_ptr<Plugin> updater_plugin(UpdaterOptions /*options*/) {
  return std::make_unique<plugins::UpdaterPlugin>();
}

}  // namespace lumora::shell
