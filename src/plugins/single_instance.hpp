// One running instance per user: a later launch hands its arguments and
// working directory to the running one over a Unix-domain socket and exits.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/plugin_api.hpp"

namespace lumora::plugins {

namespace single_instance {

// "app.lumora.desktop" -> "app_lumora_desktop_si.sock"
std::string socket_name(std::string_view identifier);
// In the private runtime directory when `runtime_dir` is an absolute path of
// a directory, else in /tmp.
std::filesystem::path socket_path(std::string_view identifier, const char* runtime_dir);

// Working directory, two zero bytes, then the arguments joined by one zero byte.
std::string encode(std::string_view cwd, const std::vector<std::string>& args);

struct Message {
  std::string cwd;
  std::vector<std::string> args;
};
// Without a pair of zero bytes: empty working directory, one empty argument.
Message decode(std::string_view bytes);

// The longest hand-off a listener reads; the system's argument limit is smaller.
inline constexpr std::size_t kMaxMessage = 8u << 20;

}  // namespace single_instance

class SingleInstancePlugin : public ShellPlugin {
 public:
  // `socket_override` replaces the computed path (tests).
  explicit SingleInstancePlugin(
      SingleInstanceCallback callback,
      std::optional<std::filesystem::path> socket_override = std::nullopt);
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return "single-instance"; }
  void initialize(PluginHost& host) override;
  bool handle(PluginCall call) override;
  void on_exit() override;

  bool listening() const { return listen_fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Missing: no socket file; Stale: a file nobody accepts on.
  enum class Outcome { HandedOff, Missing, Stale, Failed };
  Outcome try_hand_off();
  int start_listening();  // 0 or the error number
  void listen_loop();
  void serve(int fd);
  void stop();

  SingleInstanceCallback callback_;
  std::optional<std::filesystem::path> override_;
  std::filesystem::path path_;
  PluginHost* host_ = nullptr;
  int listen_fd_ = -1;
  unsigned long long inode_ = 0;  // of the socket file we created
  int wake_[2] = {-1, -1};
  std::thread listener_;
};

}  // namespace lumora::plugins
