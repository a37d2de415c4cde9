/*
 * Strong definition of fs_plugin(), which the linker takes over the weak PendingPlugin one.
 */
#include "host/shell.hpp"
#include "plugins/fs.hpp"

namespace lumora::shell {

std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<plugins::FsPlugin>(); }

}  // namespace lumora::shell
