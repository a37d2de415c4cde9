// Opens web and mail links with the desktop's default application. Only
// absolute http, https and mailto URLs are accepted; the opener is started
// directly with an argument vector, never through a shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/plugin_api.hpp"

namespace lumora::plugins {

namespace shell_open {
// nullopt when `url` may be opened, else the reason (never quoting the URL,
// which may carry a token).
std::optional<std::string> check_url(std::string_view url);
}  // namespace shell_open

class ShellOpenPlugin : public ShellPlugin {
 public:
  // `opener`: the program given the URL as its one argument (found in PATH).
  explicit ShellOpenPlugin(std::string opener = "xdg-open");
  // Hands checked URLs to `launcher` instead (end-to-end tests record them).
  using Launcher = std::function<CommandResult(const std::string& url)>;
  explicit ShellOpenPlugin(Launcher launcher) : launcher_(std::move(launcher)) {}

  std::string_view name() const override { return "shell"; }
  bool handle(PluginCall call) override;

 private:
  std::string opener_;
  Launcher launcher_;
};

}  // namespace lumora::plugins
