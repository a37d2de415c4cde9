// Fixtures of the updater tests: a fake plugin host, temporary
// directories, the minisign tool, tar.gz building, the HTTPS fake server.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.hpp"
#include "host/plugin_api.hpp"

namespace updater_test {

namespace fs = std::filesystem;

// mkdtemp replaces the X's inside tmpl, which is why they come last and why the string is returned
// afterwards. The directory is created with access for its owner alone.
inline fs::path make_temp_dir(const std::string& tag) {
  std::string tmpl = (fs::temp_directory_path() / ("lumora-" + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Ties a directory to a scope: made by the constructor, removed with its content by the
// destructor, also when a failed ASSERT returns early.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& tag = "updater") : path(make_temp_dir(tag)) {}
  ~TempDir() {
    // The overload with an error code doesn't throw; an exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A file that can't be opened reads as empty text, so a missing file shows up as a failed
// comparison and not as an exception.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes missing parent directories and replaces existing content. It sets no execute permission.
inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs a program (argument vector, no shell); returns its exit status.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers lead into args, which outlives the spawn. posix_spawnp takes non-const pointers
  // but doesn't write through them.
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a tool that asks a question meets end of file and doesn't hang.
  // Standard error is left alone, so its messages reach the test log.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // A name without a slash is looked up in PATH. The result is an error number, not -1 with errno.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), ::environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands both for a program that couldn't be started and for one ended by a signal; an exit
  // status never takes that value.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string base64(const std::string& bytes) {
  // The length includes a terminating NUL: 2 bytes need 4 characters plus the NUL, so 5 are
  // reserved and 4 remain after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair made by the real tool.
struct KeyPair {
  fs::path pub, sec;
  // Encodes the entire .pub file, comment line included, so the key inside, already base64, is
  // encoded a second time.
  std::string configured() const { return base64(read_text(pub)); }
};

inline KeyPair make_key(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  // -W makes a key without a password, which run needs because it offers no input to type one; -f
  // overwrites an existing pair.
  if (run({LUMORA_MINISIGN, "-G", "-f", "-W", "-p", k.pub.string(), "-s", k.sec.string()}) != 0)
    throw std::runtime_error("minisign -G failed");
  return k;
}

// Signs `file` and returns the .minisig text.
inline std::string sign(const KeyPair& key, const fs::path& file, bool legacy = false,
                        const std::string& trusted = "timestamp:0\tfile:update.tar.gz") {
  // The name depends on file alone, so signing the same file again replaces the earlier signature.
  // Callers keep the returned text.
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {
      LUMORA_MINISIGN, "-S", "-s",   key.sec.string(), "-m", file.string(), "-x",
      sig.string(),    "-t", trusted};
  // -l asks for the legacy form, which signs the file itself and not a hash of it.
  if (legacy) args.push_back("-l");
  if (run(args) != 0) throw std::runtime_error("minisign -S failed");
  return read_text(sig);
}

// One archive member. The field order lets tests write { kind, path, data, mode } and leave out
// what the defaults cover.
struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo } kind = File;
  std::string path;
  std::string data;  // file content, or link target
  // The default has no execute bit, so programs and directories that must be entered need a mode
  // of their own.
  int mode = 0644;
};

// Writes the entries in the given order and as they are: duplicates, "../x" and absolute paths go
// in unchanged, which the refusal tests depend on.
inline std::string make_tar_gz(const std::vector<Entry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A value of 1 keeps libarchive from padding the end of the output to a full block.
  archive_write_set_bytes_in_last_block(a, 1);
  std::string out;
  // The callback collects the blocks in out, which therefore has to live until the archive is
  // closed.
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* user, const void* data, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    struct archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_perm(ae, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(ae, AE_IFREG);
        // The header carries the size and precedes the data, so the size is set first.
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Dir: archive_entry_set_filetype(ae, AE_IFDIR); break;
      case Entry::Symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.data.c_str());
        break;
      case Entry::Hardlink:
        // A hard link is written as a regular file that names an earlier member. It has no size
        // and no data of its own.
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.data.c_str());
        break;
      case Entry::Fifo: archive_entry_set_filetype(ae, AE_IFIFO); break;
    }
    archive_write_header(a, ae);
    // For links, data is the target and already went into the header; writing it as content would
    // be wrong.
    if (e.kind == Entry::File) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(ae);
  }
  // Flushes the end of the archive and of the gzip stream into out, so it must come before the
  // return.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Every path below `root`, relative, sorted (links not followed).
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  // A link to a directory is listed itself but not entered, so share/doc/up appears without the
  // content of bin below it.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    out.push_back(it->path().lexically_relative(root).string());
  // The iterator's order is unspecified; sorting makes the result comparable with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// The application side of the fake: it has no windows and ignores exit, so a plugin asking for
// either leaves the test running.
class FakeApp : public lumora::AppHandle {
 public:
  explicit FakeApp(const lumora::AppContext& ctx) : ctx_(ctx) {}
  std::shared_ptr<lumora::Window> get_window(std::string_view) override { return nullptr; }
  lumora::StateStore& state() override { return state_; }
  const lumora::AppContext& context() const override { return ctx_; }
  void exit(int) override {}

 private:
  // A reference, not a copy: changes a test makes to the host's context are seen here, and the
  // context has to outlive this object.
  const lumora::AppContext& ctx_;
  lumora::StateStore state_;
};

// A plugin host without a shell. Tests set ctx and args directly, send commands through call, and
// read channel output with messages. Work given to spawn runs on real threads, so the lists it
// touches are guarded by mutex_.
class FakeHost : public lumora::PluginHost {
 public:
  // Declared ahead of app_, which refers to it: members are destroyed in reverse order, so app_
  // goes first.
  lumora::AppContext ctx;
  std::vector<std::string> args = {"lumora"};

  FakeHost() : app_(ctx) {}
  ~FakeHost() override {
    // Waits while mutex_ and channel_messages still exist, as tasks may use them until they end.
    // Destroying a thread that was not joined would terminate the program.
    for (auto& t : threads_) t.join();
  }
  lumora::AppHandle& app() override { return app_; }
  const lumora::AppContext& context() const override { return ctx; }
  const std::vector<std::string>& process_args() const override { return args; }
  // Runs the task at once on the calling thread, so its effects are complete when this returns.
  void post_main(std::function<void()> task) override { task(); }
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  void emit(std::string_view, std::string) override {}
  void send_channel(std::uint64_t id, std::string payload) override {
    std::lock_guard lock(mutex_);
    channel_messages.emplace_back(id, std::move(payload));
  }
  // Leaves without destructors or exit handlers, so threads still running are not waited for.
  [[noreturn]] void exit_process(int status) override { std::_Exit(status); }

  std::vector<std::pair<std::uint64_t, std::string>> messages() {
    // Returns a copy taken under the lock, so a test can look through it while tasks keep sending.
    std::lock_guard lock(mutex_);
    return channel_messages;
  }

  // Calls a command and waits for its answer.
  lumora::CommandResult call(lumora::ShellPlugin& plugin, const std::string& command,
                             const std::string& args_json) {
    // Shared with the callback, because a plugin may answer after the wait below has given up and
    // this function has returned.
    auto promise = std::make_shared<std::promise<lumora::CommandResult>>();
    auto future = promise->get_future();
    bool taken = plugin.handle(
        {command, args_json, [promise](lumora::CommandResult r) { promise->set_value(r); }});
    // handle returned false, so no answer will come and waiting would just run into the timeout.
    if (!taken) return lumora::CommandResult::error("<not handled>");
    // Limits the wait, so a plugin that never answers yields an error result and doesn't hang the
    // test run.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return lumora::CommandResult::error("<timeout>");
    return future.get();
  }

 private:
  FakeApp app_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::pair<std::uint64_t, std::string>> channel_messages;
};

// The HTTPS fake update server, serving files from `root`.
class FakeServer {
 public:
  // Returns only after the server has announced its port, so url() is usable and connections are
  // accepted from then on without any sleep or retry.
  explicit FakeServer(const fs::path& root) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe; the read end is of no use to
    // it and is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {LUMORA_NODE, LUMORA_FAKE_UPDATE_SERVER, "--root",
                                     root.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), ::environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the fake server");
    FILE* in = ::fdopen(out[0], "r");
    char line[128] = {0};
    // fgets waits for the first line. A server that dies early gives end of file instead, because
    // the parent has closed its own write end by now. "listening 8443" would set port_ to 8443.
    if (!std::fgets(line, sizeof line, in) || std::sscanf(line, "listening %d", &port_) != 1) {
      std::fclose(in);
      throw std::runtime_error("the fake server did not start");
    }
    std::fclose(in);
  }
  ~FakeServer() {
    ::kill(pid_, SIGTERM);
    // Waiting after the signal collects the child, so no zombie stays behind and the server has
    // ended when the destructor returns.
    int status;
    ::waitpid(pid_, &status, 0);
  }
  std::string url(const std::string& path) const {
    // path follows the port directly, so it has to begin with a slash.
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace updater_test
