/*
 * Opens a link from the page in an external program, after checking that it is an absolute http,
 * https or mailto URL. handle() validates the arguments on the calling thread, then gives the URL
 * to launcher_ if one is set, or else to a detached thread that starts the opener and watches it
 * briefly. Each path through "open" responds exactly once.
 */
#include "plugins/shell_open.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "host/commands.hpp"

extern char** environ;

namespace lumora::plugins {

namespace shell_open {

std::optional<std::string> check_url(std::string_view url) {
  if (url.empty()) return "cannot open an empty URL";
  std::string text(url);
  // The parser reads a C string and would stop at the first NUL, so the text behind it would go
  // unchecked.
  if (text.find('\0') != std::string::npos) return "not a valid URL";
  UriUriA uri;
  const char* error_pos = nullptr;
  if (uriParseSingleUriA(&uri, text.c_str(), &error_pos) != URI_SUCCESS) return "not a valid URL";
  // The parsed ranges point into `text`, which is declared earlier and so outlives this guard. The
  // guard frees the parser's own allocations on every return below.
  struct Free {
    UriUriA* u;
    ~Free() { uriFreeUriMembersA(u); }
  } guard{&uri};
  if (!uri.scheme.first) return "only absolute URLs can be opened";
  // Schemes ignore letter case, so "HTTPS" has to pass as well.
  const std::string scheme =
      ascii_lower(std::string_view(uri.scheme.first, uri.scheme.afterLast - uri.scheme.first));
  if (scheme == "http" || scheme == "https") {
    if (!uri.hostText.first || uri.hostText.first == uri.hostText.afterLast)
      return "the URL has no host";
    return std::nullopt;
  }
  if (scheme == "mailto") {
    bool has_path = uri.pathHead && uri.pathHead->text.first != uri.pathHead->text.afterLast;
    if (!has_path && !uri.query.first) return "the mail link has no address";
    return std::nullopt;
  }
  return "only http, https and mailto links can be opened";
}

}  // namespace shell_open

ShellOpenPlugin::ShellOpenPlugin(std::string opener) : opener_(std::move(opener)) {}

namespace {

// How long to wait for the opener to report a failure before answering.
constexpr auto kOpenerGrace = std::chrono::seconds(3);

CommandResult run_opener(const std::string& opener, const std::string& url) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv{const_cast<char*>(opener.c_str()), const_cast<char*>(url.c_str()),
                          nullptr};
  pid_t pid = 0;
  // The URL is passed as one argument with no shell between, so '&' or spaces have no special
  // effect. The error number is the return value, not errno.
  int err = posix_spawnp(&pid, opener.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    return CommandResult::error("cannot start " + opener + ": " + os_message(err));
  }
  // Most openers hand the URL over and end at once; some stay with the
  // browser. Report an early failure, and reap the child either way.
  auto deadline = std::chrono::steady_clock::now() + kOpenerGrace;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return CommandResult::value("null");
      if (WIFEXITED(status)) {
        return CommandResult::error(opener + " could not open the link (exit status " +
                                    std::to_string(WEXITSTATUS(status)) + ")");
      }
      return CommandResult::error(opener + " could not open the link (ended by a signal)");
    }
    // The child can no longer be waited for, for example because it was already reaped, so its
    // status is unknown and no failure is reported.
    if (r < 0 && errno != EINTR) return CommandResult::value("null");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The opener outlived the grace period, which counts as success. This thread blocks until it
  // ends, so that it does not stay behind as a zombie.
  std::thread([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return CommandResult::value("null");
}

}  // namespace

bool ShellOpenPlugin::handle(PluginCall call) {
  if (call.command != "open") return false;
  auto args = nlohmann::json::parse(call.args_json, nullptr, false);
  if (!args.is_object() || !args.contains("path")) {
    call.respond(
        CommandResult::error(invalid_args_text("path", "open", missing_key_text("open", "path"))));
    return true;
  }
  if (!args["path"].is_string()) {
    call.respond(CommandResult::error(invalid_args_text("path", "open", "expected a string")));
    return true;
  }
  std::string url = args["path"].get<std::string>();
  if (auto why = shell_open::check_url(url)) {
    call.respond(CommandResult::error(*why));
    return true;
  }
  if (launcher_) {
    call.respond(launcher_(url));
    return true;
  }
  // run_opener can block for about three seconds, so it must not run on the calling thread. The
  // lambda owns its values and does not capture `this`, so it does not depend on the plugin's
  // lifetime; respond is called from the new thread.
  std::thread([opener = opener_, url = std::move(url), respond = std::move(call.respond)] {
    respond(run_opener(opener, url));
  }).detach();
  return true;
}

}  // namespace lumora::plugins
