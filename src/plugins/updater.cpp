/*
 * Finds a newer release, downloads it, verifies its signature and swaps it in for the installed
 * application directory. A check stores the offered update as a record and answers with its id;
 * download and install calls name that id and find the signature and archive through it. Network
 * and disk work runs in tasks given to the host's spawn, with a mutex around the record table and
 * one busy flag that admits a single download or install at a time. An archive is kept for
 * installing once its signature has been verified, and the live bundle stays untouched until a
 * complete new tree lies unpacked beside it.
 */
#include "plugins/updater.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/os_error.hpp"
#include "config/app_context.hpp"
#include "net/https.hpp"
#include "plugins/archive.hpp"
#include "plugins/minisign.hpp"

namespace lumora::plugins {
namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------- manifest

namespace {

// Null covers both a missing key and a value of another type. The pointer looks into `object`, so
// it is good only while that JSON value lives.
const std::string* string_field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<OfferedUpdate> parse_update_manifest(std::string_view body, const SemVer& current,
                                                   std::string_view platform) {
  // With exceptions switched off here, bad input gives a discarded value, which the next line
  // turns into a message of our own.
  json manifest = json::parse(body, nullptr, false);
  if (manifest.is_discarded()) throw std::runtime_error("the update manifest is not valid JSON");
  if (!manifest.is_object()) throw std::runtime_error("the update manifest is not a JSON object");
  const std::string* version = string_field(manifest, "version");
  if (!version) throw std::runtime_error("the update manifest has no version");
  auto offered = parse_semver(*version);
  if (!offered)
    throw std::runtime_error("the update manifest's version \"" + *version +
                             "\" is not a semantic version");
  // An equal version counts as no update: 1.4.0 offered to 1.4.0 compares as 0. This comes before
  // the archive lookup, so a manifest that is not newer may lack an entry for this platform
  // without causing an error.
  if (compare(*offered, current) <= 0) return std::nullopt;

  OfferedUpdate update;
  update.version = *version;
  if (auto* notes = string_field(manifest, "notes")) update.notes = *notes;
  if (auto* date = string_field(manifest, "pub_date")) update.date = *date;

  const json* source = nullptr;
  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && platforms->is_object() && platforms->contains(platform)) {
    source = &(*platforms)[std::string(platform)];
    // A platform entry that exists but is incomplete is an error; it does not fall back to the
    // top-level fields.
    if (!source->is_object() || !string_field(*source, "url") ||
        !string_field(*source, "signature"))
      throw std::runtime_error("the update manifest's entry for " + std::string(platform) +
                               " lacks a url or signature");
  } else if (string_field(manifest, "url") && string_field(manifest, "signature")) {
    // A flat manifest carries url and signature at its top level and so serves whichever platform
    // asks.
    source = &manifest;
  } else {
    throw std::runtime_error("the update manifest offers no archive for " + std::string(platform));
  }
  // Both branches that set `source` have checked these two fields, so the pointers are not null.
  update.url = *string_field(*source, "url");
  update.signature = *string_field(*source, "signature");
  return update;
}

// ----------------------------------------------------------------- install

fs::path installed_bundle_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Linux adds this suffix to the link once the running file has been unlinked, so the path no
  // longer leads to an installed copy. An empty result makes install_update_archive refuse.
  if (ec || exe.string().ends_with(" (deleted)")) return {};
  if (exe.parent_path().filename() != "bin") return {};
  // /opt/lumora/bin/app gives /opt/lumora.
  return exe.parent_path().parent_path();
}

namespace {

bool is_executable_file(const fs::path& path) {
  // lstat does not follow links, so a symbolic link in the archive does not pass as the
  // executable.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

bool is_real_dir(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Finds the bundle inside the unpacked tree: its root, or its one
// top-level directory.
fs::path new_bundle_root(const fs::path& staging, std::string_view exe) {
  if (is_executable_file(staging / "bin" / exe)) return staging;
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(staging)) entries.push_back(e.path());
  if (entries.size() == 1 && is_real_dir(entries[0]) && is_real_dir(entries[0] / "bin") &&
      is_executable_file(entries[0] / "bin" / exe))
    return entries[0];
  throw std::runtime_error("the update archive holds no executable bin/" + std::string(exe));
}

// Reads errno when called, so callers that clean up first must save and restore it around the
// cleanup.
[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + os_message(errno));
}

// Both paths must be on one file system, since rename cannot cross between two. After the
// exchange, `fresh` names the old bundle, which is deleted with the staging tree.
void swap_in(const fs::path& fresh, const fs::path& bundle) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) return;
  // These errors mean that the kernel or file system lacks the exchange. Others, such as a
  // permission error, would hit the fallback too and are reported at once.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    fail_errno("cannot swap in the new bundle");
  // No atomic exchange on this file system: move the old bundle aside
  // first and put it back if the new one cannot take its place.
  std::string aside =
      (bundle.parent_path() / ("." + bundle.filename().string() + ".old-XXXXXX")).string();
  // Reserves a unique name as an empty directory, which rename may replace with the old bundle.
  if (!::mkdtemp(aside.data())) fail_errno("cannot write beside the application");
  if (::rename(bundle.c_str(), aside.c_str()) != 0) {
    int saved = errno;
    ::rmdir(aside.c_str());
    errno = saved;
    fail_errno("cannot move the old bundle aside");
  }
  if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
    int saved = errno;
    ::rename(aside.c_str(), bundle.c_str());
    errno = saved;
    fail_errno("cannot move the new bundle into place");
  }
  // `fresh` now names nothing; the old bundle goes with the staging tree.
  if (::rename(aside.c_str(), fresh.c_str()) != 0) {
    // The new bundle is already in place, so a leftover old one is deleted where it lies and a
    // failure to do so is not reported.
    std::error_code ec;
    fs::remove_all(aside, ec);
  }
}

}  // namespace

void install_update_archive(std::span<const std::uint8_t> archive, const fs::path& bundle_in,
                            std::string_view executable_name) {
  if (bundle_in.empty())
    throw std::runtime_error(
        "this copy of Lumora is not installed in a bundle directory and cannot update itself");
  fs::path bundle = bundle_in.lexically_normal();
  // A trailing slash survives normalising: /opt/lumora/ has no filename and its parent is
  // /opt/lumora. Without this step the staging directory would be made inside the bundle instead
  // of beside it.
  if (bundle.has_filename() == false) bundle = bundle.parent_path();
  struct stat bundle_stat;
  if (::stat(bundle.c_str(), &bundle_stat) != 0 || !S_ISDIR(bundle_stat.st_mode))
    throw std::runtime_error("the application bundle " + bundle.string() + " is not a directory");

  // For /opt/lumora this gives /opt/.lumora.update-XXXXXX, in the same parent directory so that
  // swap_in can rename.
  std::string staging_name =
      (bundle.parent_path() / ("." + bundle.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(staging_name.data())) fail_errno("cannot write beside the application");
  fs::path staging = staging_name;
  try {
    extract_tar_gz(archive, staging);
    // When the archive has no top-level directory, `fresh` is the staging directory itself, which
    // mkdtemp made with mode 0700. It takes the old bundle's mode before the swap, or other users
    // could not enter the new one.
    fs::path fresh = new_bundle_root(staging, executable_name);
    ::chmod(fresh.c_str(), bundle_stat.st_mode & 07777);
    swap_in(fresh, bundle);
  } catch (...) {
    // The error code keeps a failed cleanup from replacing the exception being passed on.
    std::error_code ec;
    fs::remove_all(staging, ec);
    throw;
  }
  // The old bundle now lies in the staging tree; the running process keeps
  // its open files, so removing it is safe.
  std::error_code ec;
  fs::remove_all(staging, ec);
}

// ------------------------------------------------------------------ plugin

namespace {

// {"onEvent": {"__channel": 7}} gives 7. Anything else gives nullopt, which means no progress
// messages rather than an error.
std::optional<std::uint64_t> channel_of(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_object()) return std::nullopt;
  auto id = it->find("__channel");
  if (id == it->end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

// Lowers the flag on every way out of the scope, exceptions included. It does not raise it:
// download() has done that before the task starts.
struct BusyGuard {
  std::atomic<bool>& flag;
  ~BusyGuard() { flag = false; }
};

}  // namespace

UpdaterPlugin::UpdaterPlugin(UpdaterPluginOptions options) : options_(std::move(options)) {}

void UpdaterPlugin::initialize(PluginHost& host) {
  host_ = &host;
  // Paths are settled at startup because an install moves and deletes the running executable,
  // after which the link no longer names the bundle. A preset bundle_dir keeps the preset
  // executable_name.
  if (options_.bundle_dir.empty()) {
    options_.bundle_dir = installed_bundle_dir();
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !options_.bundle_dir.empty()) options_.executable_name = exe.filename().string();
  }
}

bool UpdaterPlugin::handle(PluginCall call) {
  if (call.command == "check") {
    check(std::move(call));
  } else if (call.command == "download") {
    download(std::move(call), false, true);
  } else if (call.command == "install") {
    download(std::move(call), true, false);
  } else if (call.command == "download_and_install") {
    download(std::move(call), true, true);
  } else {
    // `call` has not been moved from on this path.
    return false;
  }
  return true;
}

// The shared pointer keeps a record alive for a running task even after its table entry is erased.
std::shared_ptr<UpdaterPlugin::Record> UpdaterPlugin::record(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(rid);
  return it == records_.end() ? nullptr : it->second;
}

void UpdaterPlugin::check(PluginCall call) {
  host_->spawn([this, respond = std::move(call.respond)] {
    const AppContext& ctx = host_->context();
    const auto& endpoints = ctx.updater.endpoints;
    if (endpoints.empty()) return respond(CommandResult::error("no update endpoint is configured"));
    std::string last_error;
    for (const auto& endpoint : endpoints) {
      try {
        net::HttpsGetOptions get;
        get.accept = "application/json";
        net::HttpsResponse response = net::https_get(endpoint, get);
        // An answer of "no update" ends the search; later endpoints are tried only after a
        // failure.
        if (response.status == 204) return respond(CommandResult::value("null"));
        if (response.status < 200 || response.status >= 300) {
          last_error = "the update server answered HTTP " + std::to_string(response.status);
          continue;
        }
        auto update = parse_update_manifest(response.body, ctx.version);
        if (!update) return respond(CommandResult::value("null"));
        std::uint64_t rid;
        json answer = {{"version", update->version},
                       {"currentVersion",
                        ctx.version_text.empty() ? ctx.version.to_string() : ctx.version_text}};
        if (update->date) answer["date"] = *update->date;
        if (update->notes) answer["body"] = *update->notes;
        {
          std::lock_guard lock(mutex_);
          // Checks may overlap, so the id and the table entry are made under one lock. Each
          // successful offer gets a new id, even for a version offered before.
          rid = next_rid_++;
          auto rec = std::make_shared<Record>();
          rec->update = std::move(*update);
          records_[rid] = std::move(rec);
        }
        answer["rid"] = rid;
        return respond(CommandResult::value(answer.dump()));
      } catch (const std::exception& e) {
        last_error = e.what();
      }
    }
    respond(CommandResult::error("update check failed: " + last_error));
  });
}

void UpdaterPlugin::fetch_verified(Record& rec, std::optional<std::uint64_t> channel) {
  MinisignPublicKey key;
  try {
    // The key and signature are decoded before any network traffic. Their errors are rethrown as
    // runtime_error so that download() reports a failure, not a refused update.
    key = parse_configured_public_key(host_->context().updater.pubkey);
  } catch (const SignatureError& e) {
    throw std::runtime_error(std::string("the configured update key is unusable: ") + e.what());
  }
  std::string minisig;
  try {
    minisig = decode_base64(rec.update.signature);
  } catch (const SignatureError&) {
    throw std::runtime_error("the update's signature is not valid Base64");
  }

  auto send = [&](const json& message) {
    if (channel) host_->send_channel(*channel, message.dump());
  };
  // Progress goes out in pieces of at least 64 KiB, not per network read.
  std::size_t pending = 0;
  net::HttpsGetOptions get;
  get.max_bytes = options_.max_archive_bytes;
  get.on_start = [&](std::optional<std::uint64_t> length) {
    // Starts as an object so that an unknown length sends {} and not null.
    json data = json::object();
    if (length) data["contentLength"] = *length;
    send({{"event", "Started"}, {"data", data}});
  };
  get.on_chunk = [&](std::size_t n) {
    pending += n;
    // Two reads of 40,000 bytes send one message of 80,000. The count is reset after each message,
    // so the pieces add up to the bytes received once the remainder is sent below.
    if (pending >= (64u << 10)) {
      send({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
      pending = 0;
    }
  };
  net::HttpsResponse response = net::https_get(rec.update.url, get);
  if (response.status < 200 || response.status >= 300)
    throw std::runtime_error("the update server answered HTTP " + std::to_string(response.status));
  if (pending) send({{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
  // Tells that the bytes have arrived; the signature is checked after this.
  send({{"event", "Finished"}});

  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(response.body.data()),
                                      response.body.size());
  verify_minisign(bytes, minisig, key);
  // Reached only if verification did not throw, so a failed download leaves the record's earlier
  // archive and flag as they were. The move must follow the check because `bytes` looks into this
  // body.
  rec.archive = std::move(response.body);
  rec.downloaded = true;
}

void UpdaterPlugin::download(PluginCall call, bool then_install, bool download_step) {
  json args = json::parse(call.args_json, nullptr, false);
  // Malformed arguments become an empty object and end in the unknown id answer below.
  if (!args.is_object()) args = json::object();
  auto rid_it = args.find("rid");
  std::shared_ptr<Record> rec;
  std::uint64_t rid = 0;
  if (rid_it != args.end() && rid_it->is_number_unsigned()) {
    rid = rid_it->get<std::uint64_t>();
    rec = record(rid);
  }
  if (!rec) return call.respond(CommandResult::error("unknown update resource id"));
  auto channel = channel_of(args, "onEvent");

  bool expected = false;
  // Taken after the id check, so a bad id never leaves the flag raised. It also protects the
  // record's archive and downloaded fields, which the task uses without the mutex.
  if (!busy_.compare_exchange_strong(expected, true))
    return call.respond(CommandResult::error("an update is already being downloaded or installed"));

  host_->spawn(
      [this, rec, rid, channel, then_install, download_step, respond = std::move(call.respond)] {
        // The next step may be asked for as soon as this answer arrives: the
        // flag is down before it leaves.
        CommandResult result = [&] {
          BusyGuard guard{busy_};
          try {
            if (download_step) {
              fetch_verified(*rec, channel);
            } else if (!rec->downloaded) {
              return CommandResult::error("the update has not been downloaded");
            }
            if (then_install) {
              std::span<const std::uint8_t> bytes(
                  reinterpret_cast<const std::uint8_t*>(rec->archive.data()), rec->archive.size());
              install_update_archive(bytes, options_.bundle_dir, options_.executable_name);
              std::lock_guard lock(mutex_);
              // A failed install throws past this line, so the record and its archive stay and
              // "install" can be tried again without a download. After success the id is unknown.
              records_.erase(rid);
            }
            return CommandResult::value("null");
          } catch (const SignatureError& e) {
            return CommandResult::error(std::string("the update was refused: ") + e.what());
          } catch (const std::exception& e) {
            return CommandResult::error(std::string("the update failed: ") + e.what());
          }
        }();
        respond(std::move(result));
      });
}

}  // namespace lumora::plugins
