// Native open, save and message dialogs (GTK). They run asynchronously:
// the main loop and the bridge keep serving while a dialog is open, and the
// call is answered from the dialog's "response" signal.
#pragma once

#include "host/plugin_api.hpp"

namespace lumora::plugins {

class DialogPlugin : public ShellPlugin {
 public:
  std::string_view name() const override { return "dialog"; }
  void initialize(PluginHost& host) override { host_ = &host; }
  bool handle(PluginCall call) override;

 private:
  PluginHost* host_ = nullptr;
};

}  // namespace lumora::plugins
