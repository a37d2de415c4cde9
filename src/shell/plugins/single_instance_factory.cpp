/*
 * Creates the single-instance plugin and moves the caller's callback into it.
 */
#include "host/shell.hpp"
#include "plugins/single_instance.hpp"

namespace lumora::shell {

std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback callback) {
  return std::make_unique<plugins::SingleInstancePlugin>(std::move(callback));
}

}  // namespace lumora::shell
