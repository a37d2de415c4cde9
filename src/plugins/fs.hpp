// Scoped file access for the page: reads, one text write, existence,
// directory listing and creation, each bounded by the global file scope
// (paths resolved before they are matched) or by a path the user picked in
// a native dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/scope.hpp"
#include "host/plugin_api.hpp"

namespace lumora::plugins {

// Paths the user chose in an open or save dialog during this run: each is
// admitted for later reads and writes even outside the scope (another
// volume, say). A chosen directory admits what lies below it.
class PickedPaths {
 public:
  void add(const std::filesystem::path& path, bool with_contents = false);
  bool admits(const std::filesystem::path& path) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::set<std::string> files_;
  std::set<std::string> trees_;
};

PickedPaths& picked_paths();

namespace fs_plugin {

// Reads larger than this are refused instead of filling memory.
inline constexpr std::uintmax_t kMaxReadBytes = 256ull << 20;
inline constexpr std::size_t kMaxLineBytes = 16u << 20;
inline constexpr std::size_t kMaxLineReaders = 64;

// `step` + the path in double quotes (escaped) + ": " + the system message
// + " (os error N)".
std::string file_error(std::string_view step, std::string_view path, int err);

std::string forbidden(std::string_view path);

}  // namespace fs_plugin

class FsPlugin : public ShellPlugin {
 public:
  FsPlugin() = default;
  // Path variables given instead of the platform's (tests).
  explicit FsPlugin(PathVariables vars) : vars_(std::move(vars)) {}

  std::string_view name() const override { return "fs"; }
  void initialize(PluginHost& host) override;
  bool handle(PluginCall call) override;

  // The resolved path to work on, or nullopt when `path` is outside the
  // scope and was not picked by the user.
  std::optional<std::filesystem::path> admit(std::string_view path) const;

 private:
  struct LineReader;
  CommandResult run(const std::string& command, const std::string& args_json);
  CommandResult open_lines(const std::string& path);
  CommandResult next_line(std::uint64_t rid);

  PluginHost* host_ = nullptr;
  std::optional<PathVariables> vars_;
  PathScope scope_;
  std::mutex lines_mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, std::shared_ptr<LineReader>> lines_;
};

}  // namespace lumora::plugins
