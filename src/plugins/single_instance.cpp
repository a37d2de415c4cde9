#include "plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "config/app_context.hpp"
#include "plugins/handoff.hpp"

namespace lumora::plugins {

namespace single_instance {

std::string socket_name(std::string_view identifier) {
  std::string name(identifier);
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return name + "_si.sock";
}

std::filesystem::path socket_path(std::string_view identifier, const char* runtime_dir) {
  if (runtime_dir && runtime_dir[0] == '/') {
    struct stat st {};
    if (::stat(runtime_dir, &st) == 0 && S_ISDIR(st.st_mode)) {
      return std::filesystem::path(runtime_dir) / socket_name(identifier);
    }
  }
  return std::filesystem::path("/tmp") / socket_name(identifier);
}

std::string encode(std::string_view cwd, const std::vector<std::string>& args) {
  std::string out(cwd);
  out.append(2, '\0');
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back('\0');
    out += args[i];
  }
  return out;
}

Message decode(std::string_view bytes) {
  Message m;
  auto pair = bytes.find(std::string_view("\0\0", 2));
  if (pair == std::string_view::npos) {
    m.args.emplace_back();
    return m;
  }
  m.cwd = std::string(bytes.substr(0, pair));
  std::string_view rest = bytes.substr(pair + 2);
  for (;;) {
    auto z = rest.find('\0');
    m.args.emplace_back(rest.substr(0, z));
    if (z == std::string_view::npos) break;
    rest.remove_prefix(z + 1);
  }
  return m;
}

}  // namespace single_instance

namespace {

void diag(const char* what, int err = 0) {
  if (err) {
    std::fprintf(stderr, "[single-instance] %s: %s\n", what, os_message(err).c_str());
  } else {
    std::fprintf(stderr, "[single-instance] %s\n", what);
  }
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

std::string current_dir() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::strlen(buf.c_str()));
      return utf8_valid(buf) ? buf : std::string();
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

// A directory of this user that nobody else may enter, as the private
// runtime directory is.
bool in_private_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The two errors that mean nobody runs: no file, or a file nobody accepts on.
bool means_absent(int err) { return err == ECONNREFUSED || err == ENOENT; }

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(SingleInstanceCallback callback,
                                           std::optional<std::filesystem::path> socket_override)
    : callback_(std::move(callback)), override_(std::move(socket_override)) {}

SingleInstancePlugin::~SingleInstancePlugin() { stop(); }

bool SingleInstancePlugin::handle(PluginCall) { return false; }

void SingleInstancePlugin::initialize(PluginHost& host) {
  host_ = &host;
  const auto& runtime_dir = host.context().user_dirs.runtime_dir;
  path_ = override_ ? *override_
                    : single_instance::socket_path(host.context().identifier,
                                                   runtime_dir ? runtime_dir->c_str() : nullptr);
  // Two launches at once may both find no socket; the one that loses the
  // race to bind hands off to the other on its second look.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (try_hand_off()) {
      case Outcome::HandedOff: host.exit_process(0); return;
      case Outcome::Failed: diag("hand-off failed; this launch goes on normally"); return;
      case Outcome::Stale: ::unlink(path_.c_str()); break;
      case Outcome::Missing: break;
    }
    int err = start_listening();
    if (err == 0) return;
    if (err != EEXIST || attempt == 1) break;
  }
  diag("listening failed; this launch goes on without receiving hand-offs");
}

SingleInstancePlugin::Outcome SingleInstancePlugin::try_hand_off() {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) {
    if (errno == ENOENT) return Outcome::Missing;
    diag("cannot inspect the instance socket", errno);
    return Outcome::Failed;
  }
  // Never talk to, nor replace, a file that another user put there.
  if (st.st_uid != ::geteuid()) {
    diag("the instance socket path is taken by a file that is not ours");
    return Outcome::Failed;
  }
  if (!S_ISSOCK(st.st_mode)) {
    // Only this user can have put it in their private directory: a leftover
    // of ours, replaced like a stale socket. Elsewhere (/tmp) it stays.
    if (!S_ISDIR(st.st_mode) && in_private_directory(path_)) return Outcome::Stale;
    diag("the instance socket path is taken by a file that is not a socket");
    return Outcome::Failed;
  }
  sockaddr_un addr;
  if (!fill_address(path_, addr)) {
    diag("the instance socket path is too long");
    return Outcome::Failed;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    diag("cannot create a socket", errno);
    return Outcome::Failed;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    if (means_absent(err)) return Outcome::Stale;
    diag("cannot connect to the running instance", err);
    return Outcome::Failed;
  }
  if (!peer_is_us(fd)) {
    ::close(fd);
    diag("the instance socket is served by another user");
    return Outcome::Failed;
  }
  std::string message = single_instance::encode(current_dir(), host_->process_args());
  std::string_view rest = message;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      if (means_absent(err)) return Outcome::Stale;
      diag("cannot write the hand-off", err);
      return Outcome::Failed;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return Outcome::HandedOff;
}

int SingleInstancePlugin::start_listening() {
  // The socket is made under a name of our own and linked into place once it
  // accepts: a launch racing this one never meets a socket that refuses, and
  // linking fails (EEXIST) rather than replacing a socket that won the race.
  std::filesystem::path temp = path_;
  temp += "." + std::to_string(::getpid()) + ".new";
  sockaddr_un addr;
  if (!fill_address(temp, addr)) return ENAMETOOLONG;
  ::unlink(temp.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // The socket inode's mode is the file's mode at bind on Linux; chmod after
  // bind covers other kernels. Peers are checked on accept as well.
  ::fchmod(fd, 0600);
  int err = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    err = errno;
    diag("cannot bind the instance socket", err);
    ::close(fd);
    return err;
  }
  ::chmod(temp.c_str(), 0600);
  if (::listen(fd, 16) != 0 || ::link(temp.c_str(), path_.c_str()) != 0) {
    err = errno;
    if (err != EEXIST) diag("cannot listen on the instance socket", err);
  }
  ::unlink(temp.c_str());
  if (err == 0 && ::pipe2(wake_, O_CLOEXEC) != 0) {
    err = errno;
    ::unlink(path_.c_str());
  }
  if (err != 0) {
    ::close(fd);
    return err;
  }
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
  listen_fd_ = fd;
  listener_ = std::thread([this] { listen_loop(); });
  return 0;
}

void SingleInstancePlugin::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      diag("waiting for hand-offs failed", errno);
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
        diag("a notification failed", errno);
      continue;
    }
    serve(conn);
    ::close(conn);
  }
}

void SingleInstancePlugin::serve(int fd) {
  if (!peer_is_us(fd)) {
    diag("a notification from another user was ignored");
    return;
  }
  // A peer that never closes must not hold up later hand-offs.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      diag("a notification failed", errno);
      return;
    }
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > single_instance::kMaxMessage) {
      diag("a notification failed: message too long");
      return;
    }
  }
  if (!utf8_valid(data)) {
    diag("a notification failed: not valid UTF-8");
    return;
  }
  auto message = std::make_shared<single_instance::Message>(single_instance::decode(data));
  host_->post_main([this, message] {
    if (callback_) callback_(host_->app(), message->args, message->cwd);
    handoff::publish(message->args, message->cwd);
  });
}

void SingleInstancePlugin::stop() {
  if (listen_fd_ < 0) return;
  char one = 1;
  (void)!::write(wake_[1], &one, 1);
  if (listener_.joinable()) listener_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listen_fd_ = -1;
  wake_[0] = wake_[1] = -1;
  // Leave a socket alone that a later instance put in our place.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
}

void SingleInstancePlugin::on_exit() { stop(); }

}  // namespace lumora::plugins
