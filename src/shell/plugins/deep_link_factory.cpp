/*
 * Creates the deep-link plugin behind the general Plugin interface.
 */
#include "host/shell.hpp"
#include "plugins/deep_link.hpp"

namespace lumora::shell {

std::unique_ptr<Plugin> deep_link_plugin() { return std::make_unique<plugins::DeepLinkPlugin>(); }

}  // namespace lumora::shell
