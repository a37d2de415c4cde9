// TEMPORARY: stand-ins for plugin factories whose real files under plugins/
// have not landed yet. Weak, so a real factory replaces its stand-in.
#include "lib/plugin_api.hpp"

namespace lumora::shell {

namespace {

class PendingPlugin final : public ShellPlugin {
 public:
  explicit PendingPlugin(std::string_view name) : name_(name) {}
  std::string_view name() const override { return name_; }
  bool handle(PluginCall) override { return false; }

 private:
  std::string_view name_;
};

}  // namespace

#define LUMORA_WEAK __attribute__((weak))
LUMORA_WEAK std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceCallback) {
  return std::make_unique<PendingPlugin>("single-instance");
}
LUMORA_WEAK std::unique_ptr<Plugin> deep_link_plugin() { return std::make_unique<PendingPlugin>("deep-link"); }
LUMORA_WEAK std::unique_ptr<Plugin> shell_open_plugin() { return std::make_unique<PendingPlugin>("shell"); }
LUMORA_WEAK std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<PendingPlugin>("dialog"); }
LUMORA_WEAK std::unique_ptr<Plugin> fs_plugin() { return std::make_unique<PendingPlugin>("fs"); }

}  // namespace lumora::shell
