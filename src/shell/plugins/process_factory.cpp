/*
 * Gives the caller sole ownership of a new, default-constructed process plugin.
 */
#include "host/shell.hpp"
#include "plugins/process.hpp"

namespace lumora::shell {

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<plugins::ProcessPlugin>(); }

}  // namespace lumora::shell
