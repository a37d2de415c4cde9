/*
 * Creates the plugin that opens links, or in automation builds one that appends each link to a log
 * file when the environment names one.
 */
#include <cstdlib>
#include <fstream>

#include "host/shell.hpp"
#include "plugins/shell_open.hpp"

namespace lumora::shell {

std::unique_ptr<Plugin> shell_open_plugin() {
#ifdef LUMORA_AUTOMATION
  // End-to-end tests record the links instead of starting a browser.
  if (const char* log = std::getenv("LUMORA_E2E_OPEN_LOG"); log && *log) {
    // The path is copied because the text getenv returns may change before a link is opened.
    return std::make_unique<plugins::ShellOpenPlugin>([path = std::string(log)](
                                                          const std::string& url) {
      std::ofstream out(path, std::ios::app);
      out << url << "\n";
      return out ? CommandResult::value("null") : CommandResult::error("cannot record the link");
    });
  }
#endif
  return std::make_unique<plugins::ShellOpenPlugin>();
}

}  // namespace lumora::shell
