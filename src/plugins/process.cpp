#include "plugins/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/os_error.hpp"

namespace lumora::plugins {
namespace {

// Open descriptors (database, sockets, the display connection) must not
// leak into the new image; marking them close-on-exec keeps them usable
// should the exec fail.
void mark_descriptors_cloexec() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  int own = ::dirfd(dir);
  while (auto* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

ProcessPlugin::ProcessPlugin(ProcessPluginOptions options) : options_(std::move(options)) {}

void ProcessPlugin::initialize(PluginHost& host) {
  host_ = &host;
  args_ = host.process_args();
  if (options_.executable.empty()) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) options_.executable = exe.string();
  }
}

std::string ProcessPlugin::exec_program(const std::string& program,
                                        const std::vector<std::string>& args) {
  if (program.empty()) return "the running executable's path is unknown";
  std::vector<char*> argv;
  std::string first = args.empty() ? program : args[0];
  argv.push_back(first.data());
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  mark_descriptors_cloexec();
  ::execv(program.c_str(), argv.data());
  return std::string("cannot start ") + program + ": " + os_message(errno);
}

bool ProcessPlugin::handle(PluginCall call) {
  if (call.command != "restart") return false;
  // Runs on the main thread: exec ends every other thread with the image.
  std::string error = exec_program(options_.executable, args_);
  call.respond(CommandResult::error("restart failed: " + error));
  return true;
}

}  // namespace lumora::plugins
