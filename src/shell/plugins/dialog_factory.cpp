/*
 * Creates the dialog plugin, whose host pointer stays null until initialize runs.
 */
#include "host/shell.hpp"
#include "shell/plugins/dialog.hpp"

namespace lumora::shell {

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<plugins::DialogPlugin>(); }

}  // namespace lumora::shell
