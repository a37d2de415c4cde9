// The process plugin ("process"): restart re-executes the installed
// executable with the arguments this process started with.
#pragma once

#include <string>
#include <vector>

#include "host/plugin_api.hpp"

namespace lumora::plugins {

struct ProcessPluginOptions {
  // Program to run on restart; empty: the running executable's path,
  // taken when the plugin starts (an update may swap the bundle later,
  // and the new executable at that path is the one to run).
  std::string executable;
};

class ProcessPlugin : public ShellPlugin {
 public:
  explicit ProcessPlugin(ProcessPluginOptions options = {});
  std::string_view name() const override { return "process"; }
  void initialize(PluginHost& host) override;
  bool handle(PluginCall call) override;

  // Replaces the process image; returns only on failure, with the reason.
  static std::string exec_program(const std::string& program, const std::vector<std::string>& args);

 private:
  ProcessPluginOptions options_;
  PluginHost* host_ = nullptr;
  std::vector<std::string> args_;
};

}  // namespace lumora::plugins
