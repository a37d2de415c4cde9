// Links of the app's own scheme ("lumora:") that reach the app as process
// arguments: those of the first launch are held for the page to ask for,
// those of later launches arrive through the single-instance hand-off and
// are emitted as "deep-link://new-url". Links may carry a sign-in token:
// they are never written to a log.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/plugin_api.hpp"

namespace lumora::plugins {

namespace deep_link {
// The arguments (program path first, skipped) that are links of one of
// `schemes` (compared without regard to case).
std::vector<std::string> links_in(const std::vector<std::string>& args,
                                  const std::vector<std::string>& schemes);
}  // namespace deep_link

class DeepLinkPlugin : public ShellPlugin {
 public:
  DeepLinkPlugin() = default;
  ~DeepLinkPlugin() override;

  std::string_view name() const override { return "deep-link"; }
  void initialize(PluginHost& host) override;
  bool handle(PluginCall call) override;
  void on_exit() override;

 private:
  void received(const std::vector<std::string>& args);

  PluginHost* host_ = nullptr;
  std::vector<std::string> schemes_;
  std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
  std::uint64_t subscription_ = 0;
};

}  // namespace lumora::plugins
