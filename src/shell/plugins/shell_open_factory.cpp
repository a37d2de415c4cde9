#include "lib/shell.hpp"
#include "plugins/shell_open.hpp"

namespace lumora::shell {

std::unique_ptr<Plugin> shell_open_plugin() { return std::make_unique<plugins::ShellOpenPlugin>(); }

}  // namespace lumora::shell
