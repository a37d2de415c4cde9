// The self-updater plugin ("updater"): asks the update server for a newer
// release, downloads its archive, checks the archive's minisign signature
// against the configured key, and replaces the installed bundle.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver.hpp"
#include "host/plugin_api.hpp"

namespace lumora::plugins {

inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

struct OfferedUpdate {
  std::string version;  // as the manifest wrote it
  std::string url;
  std::string signature;  // Base64 of the .minisig text
  std::optional<std::string> date;
  std::optional<std::string> notes;
};

// Reads a manifest body. nullopt: the offered version is not newer than
// `current`. Throws std::runtime_error when the body is not a manifest or
// names no archive for `platform`.
std::optional<OfferedUpdate> parse_update_manifest(std::string_view body, const SemVer& current,
                                                   std::string_view platform = kUpdatePlatformKey);

// The bundle (install directory) of the running executable: the directory
// above its bin/. Empty when the executable does not live in a bin/.
std::filesystem::path installed_bundle_dir();

// Unpacks an (already verified) archive into a new directory beside
// `bundle` and swaps it in by rename. The new tree must hold
// bin/<executable_name>; it may sit at the archive's root or in one
// top-level directory. On any failure the bundle is left as it was and
// the staging directory is removed. Throws std::runtime_error.
void install_update_archive(std::span<const std::uint8_t> archive,
                            const std::filesystem::path& bundle,
                            std::string_view executable_name = "lumora");

struct UpdaterPluginOptions {
  // Where to install; empty: installed_bundle_dir().
  std::filesystem::path bundle_dir;
  std::string executable_name = "lumora";
  std::size_t max_archive_bytes = 512u << 20;
};

class UpdaterPlugin : public ShellPlugin {
 public:
  explicit UpdaterPlugin(UpdaterPluginOptions options = {});
  std::string_view name() const override { return "updater"; }
  void initialize(PluginHost& host) override;
  bool handle(PluginCall call) override;

 private:
  struct Record {
    OfferedUpdate update;
    std::string archive;  // set once downloaded and verified
    bool downloaded = false;
  };

  void check(PluginCall call);
  void download(PluginCall call, bool then_install, bool download_step);
  std::shared_ptr<Record> record(std::uint64_t rid);
  void fetch_verified(Record& record, std::optional<std::uint64_t> channel);

  UpdaterPluginOptions options_;
  PluginHost* host_ = nullptr;
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Record>> records_;
  std::uint64_t next_rid_ = 1;
  std::atomic<bool> busy_{false};
};

}  // namespace lumora::plugins
