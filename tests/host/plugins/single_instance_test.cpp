/*
 * Runs the single-instance plugin against real Unix sockets, first with several plugin objects
 * inside one process and then with separately spawned probe processes. The fixture gives each test
 * its own directory and socket path, so a socket left by one test can't answer another. Inside one
 * process a hand-off travels from the socket to the first host's task queue, and the callback runs
 * when the test drains that queue. A second launch shows as an ExitCalled exception there, and as
 * exit status 0 in a real process. The probes report through a pipe, so those tests read the
 * hand-off back as printed lines.
 */
#include "plugins/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "fake_host.hpp"
#include "plugins/handoff.hpp"

extern char** environ;

namespace si = lumora::plugins::single_instance;
namespace fs = std::filesystem;
using lumora::plugins::SingleInstancePlugin;
using lumora::testing::ExitCalled;
using lumora::testing::FakeHost;

namespace {

using namespace std::string_literals;

TEST(SingleInstanceProtocol, SocketNameAndPlace) {
  // Dots and hyphens both turn into underscores before "_si.sock" is appended, so "a-b.c" gives
  // "a_b_c_si.sock".
  EXPECT_EQ(si::socket_name("app.lumora.desktop"), "app_lumora_desktop_si.sock");
  EXPECT_EQ(si::socket_name("a-b.c"), "a_b_c_si.sock");
  auto dir = fs::temp_directory_path() / ("si-place-" + std::to_string(::getpid()));
  // The directory must really exist, because the table expects a runtime directory that is missing
  // to be passed over for /tmp.
  fs::create_directories(dir);
  struct Case {
    // The last case points into dir's own string, so dir has to outlive the table and stay
    // unchanged. Null stands for an unset variable.
    const char* runtime_dir;
    fs::path expected;
  } cases[] = {
      {nullptr, "/tmp/app_lumora_desktop_si.sock"},
      {"", "/tmp/app_lumora_desktop_si.sock"},
      {"relative/dir", "/tmp/app_lumora_desktop_si.sock"},
      {"/nonexistent/run/user/1000", "/tmp/app_lumora_desktop_si.sock"},
      {dir.c_str(), dir / "app_lumora_desktop_si.sock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(si::socket_path("app.lumora.desktop", c.runtime_dir), c.expected)
        << (c.runtime_dir ? c.runtime_dir : "(unset)");
  }
  fs::remove_all(dir);
}

// The message is the working directory, two zero bytes, then the arguments with one zero byte
// between them and none at the end. There is no length field, so the end of the stream ends the
// message.
TEST(SingleInstanceProtocol, EncodeAndDecode) {
  EXPECT_EQ(si::encode("/home/u", {"/usr/bin/lumora", "lumora://callback?token=t"}),
            "/home/u\0\0/usr/bin/lumora\0lumora://callback?token=t"s);
  struct Case {
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  } cases[] = {
      {"/w\0\0/bin/x\0a\0b"s, "/w", {"/bin/x", "a", "b"}},
      {"\0\0/bin/x"s, "", {"/bin/x"}},
      {"/w\0\0"s, "/w", {""}},
      {"/w\0\0/bin/x\0\0b"s, "/w", {"/bin/x", "", "b"}},  // an empty argument
      {"\0\0\0b"s, "", {"", "b"}},
      {"no zero pair at all", "", {""}},
      {"/w\0x"s, "", {""}},
      {"", "", {""}},
  };
  for (const auto& c : cases) {
    // The first zero pair ends the directory, and later pairs are data. In "/w\0\0/bin/x\0\0b" the
    // second pair therefore encloses an empty argument, giving "/bin/x", "" and "b". Without a
    // pair the text is dropped, and the result is an empty directory and one empty argument.
    auto m = si::decode(c.bytes);
    EXPECT_EQ(m.cwd, c.cwd);
    EXPECT_EQ(m.args, c.args);
  }
  std::vector<std::string> args = {"/bin/x", "", "ä ö", "lumora://x"};
  auto round = si::decode(si::encode("/tmp/ü", args));
  EXPECT_EQ(round.cwd, "/tmp/ü");
  EXPECT_EQ(round.args, args);
}

// ---- one process, several plugins on one socket ----------------------------

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("si-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died may have left a directory under the same process id and test name, and its
    // old socket would change what the plugin finds.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The test name is part of this path, and the whole path has to fit sun_path, which on Linux
    // holds 108 bytes with the terminator.
    sock_ = dir_ / "app_lumora_probe_si.sock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Waits until the first host got a task and runs it.
  static bool wait_task(FakeHost& host, int ms = 3000) {
    std::unique_lock lock(host.mutex);
    bool got = host.cv.wait_for(lock, std::chrono::milliseconds(ms),
                                [&] { return !host.main_tasks.empty(); });
    // The lock is released before the tasks run, so a callback doesn't run while this function
    // holds the host's mutex. After a timeout drain is still called, and false is returned.
    lock.unlock();
    host.drain();
    return got;
  }

  // Sends one message and closes the connection, which tells the receiver that the message is
  // complete. A failed ASSERT leaves this helper but not the calling test.
  static void send_raw(const fs::path& path, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  // A socket file with nobody accepting on it, as a crash leaves behind.
  static void make_stale(const fs::path& path) {
    // bind creates the file and close doesn't remove it. As listen is never called, a later
    // connect is refused, which is how a dead instance's socket looks.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  fs::path dir_, sock_;
};

struct Received {
  std::vector<std::string> args;
  std::string cwd;
  // Counting the calls tells a message that never arrived from one delivered twice, which the last
  // stored arguments alone can't show.
  int calls = 0;
};

// The callback keeps a reference to r, so the Received must outlive the plugin. The tests declare
// it first, which makes it the last to be destroyed.
lumora::SingleInstanceCallback recorder(Received& r) {
  return [&r](lumora::AppHandle&, std::vector<std::string> args, std::string cwd) {
    r.args = std::move(args);
    r.cwd = std::move(cwd);
    ++r.calls;
  };
}

TEST_F(SingleInstanceTest, SecondLaunchHandsOffAndFirstIsToldAndPublishes) {
  Received got;
  FakeHost first_host;
  SingleInstancePlugin first(recorder(got), sock_);
  first.initialize(first_host);
  ASSERT_TRUE(first.listening());
  struct stat st {};
  // lstat looks at the entry itself, so a link to a socket elsewhere wouldn't pass. Mode 0600
  // keeps other users from connecting.
  ASSERT_EQ(::lstat(sock_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::string> published;
  // The subscriber writes to a local vector by reference, so it has to be unsubscribed before this
  // test returns.
  auto sub = lumora::plugins::handoff::subscribe(
      [&](const std::vector<std::string>& args, const std::string&) { published = args; });

  FakeHost second_host;
  second_host.args = {"/usr/bin/lumora", "lumora://callback?token=abc", "--x"};
  SingleInstancePlugin second(nullptr, sock_);
  // The fake host throws where a real one would end the process. Reaching FAIL means that
  // initialize returned and a second window would have opened.
  try {
    second.initialize(second_host);
    FAIL() << "the second launch went on";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_FALSE(second.listening());

  // The hand-off sits in the first host's queue until this call runs it on the test's own thread,
  // so the results below need no lock.
  ASSERT_TRUE(wait_task(first_host));
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.args, second_host.args);
  EXPECT_EQ(got.cwd, fs::current_path().string());
  EXPECT_EQ(published, second_host.args);
  lumora::plugins::handoff::unsubscribe(sub);

  first.on_exit();
  // symlink_status doesn't follow links, so even a dangling link left at the path would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock_)));
}

TEST_F(SingleInstanceTest, StaleSocketIsReplaced) {
  make_stale(sock_);
  FakeHost host;
  SingleInstancePlugin plugin(nullptr, sock_);
  plugin.initialize(host);  // would throw ExitCalled if it took the file for a live instance
  EXPECT_TRUE(plugin.listening());
  plugin.on_exit();
}

TEST_F(SingleInstanceTest, InvalidUtf8IsIgnoredAndLaterHandOffsStillWork) {
  Received got;
  FakeHost host;
  SingleInstancePlugin plugin(recorder(got), sock_);
  plugin.initialize(host);
  ASSERT_TRUE(plugin.listening());
  send_raw(sock_, "/w\0\0/bin/x\0\xff\xfe"s);
  // The bad bytes are in the last argument, yet the whole message is dropped and no task is
  // queued. Success here means that nothing arrives, so this line takes the full 300 ms.
  EXPECT_FALSE(wait_task(host, 300));
  send_raw(sock_, "/w\0\0/bin/x\0ok"s);
  ASSERT_TRUE(wait_task(host));
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.args, (std::vector<std::string>{"/bin/x", "ok"}));
  plugin.on_exit();
}

TEST_F(SingleInstanceTest, FileOfAnotherKindOrUserIsLeftAlone) {
  // A regular file where the socket belongs, in a directory others may enter
  // (as /tmp): neither connected to nor replaced.
  fs::permissions(dir_, fs::perms(0755));
  { std::ofstream(sock_) << "x"; }
  FakeHost host;
  SingleInstancePlugin plugin(nullptr, sock_);
  plugin.initialize(host);
  EXPECT_FALSE(plugin.listening());
  EXPECT_TRUE(fs::is_regular_file(sock_));

  // Giving a file to another user needs root, so this half is skipped otherwise. The id just has
  // to differ from the test's own.
  if (::geteuid() == 0) {
    fs::remove(sock_);
    make_stale(sock_);
    ASSERT_EQ(::lchown(sock_.c_str(), 65534, 65534), 0);
    SingleInstancePlugin other(nullptr, sock_);
    other.initialize(host);
    EXPECT_FALSE(other.listening());
    struct stat st {};
    ASSERT_EQ(::lstat(sock_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
  }
}

// In the user's private runtime directory, a leftover of this user that is
// not a socket is replaced like a stale one; another user's never is.
TEST_F(SingleInstanceTest, LeftoverInThePrivateDirectoryIsReplaced) {
  // This mode makes the difference to the test before: the same regular file is left alone in a
  // 0755 directory and replaced in a 0700 one.
  fs::permissions(dir_, fs::perms(0700));
  // It lies beside dir_ and not inside it, so TearDown doesn't remove it and each round has to do
  // so itself.
  const fs::path elsewhere = dir_.string() + "-target";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool replaced;
  };
  const Case cases[] = {
      {"regular file", [&] { std::ofstream(sock_) << "x"; }, true},
      {"empty file", [&] { std::ofstream{sock_}; }, true},
      {"link to a file elsewhere", [&] { fs::create_symlink(elsewhere, sock_); }, true},
      {"dangling link", [&] { fs::create_symlink(dir_ / "missing", sock_); }, true},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(sock_.c_str(), 0600), 0); }, true},
      {"directory", [&] { fs::create_directory(sock_); }, false},
  };
  for (const auto& c : cases) {
    { std::ofstream(elsewhere) << "keep"; }
    c.make();
    FakeHost host;
    SingleInstancePlugin plugin(nullptr, sock_);
    plugin.initialize(host);
    // One flag answers two questions, whether the plugin listens and whether a socket now stands
    // at the path. A directory is the one leftover kept, and the plugin then runs without
    // listening.
    EXPECT_EQ(plugin.listening(), c.replaced) << c.what;
    struct stat st {};
    ASSERT_EQ(::lstat(sock_.c_str(), &st), 0) << c.what;
    EXPECT_EQ(S_ISSOCK(st.st_mode), c.replaced) << c.what;
    EXPECT_TRUE(fs::is_regular_file(elsewhere)) << c.what << ": a link's target is never touched";
    if (c.replaced) {
      // A later launch now hands off instead of opening a second window.
      FakeHost later_host;
      SingleInstancePlugin later(nullptr, sock_);
      EXPECT_THROW(later.initialize(later_host), ExitCalled) << c.what;
    }
    plugin.on_exit();
    // After a replaced leftover the plugin has normally removed its socket already. The directory
    // case still has its entry, which would make the next round's setup fail.
    fs::remove_all(sock_);
    fs::remove(elsewhere);
  }

  if (::geteuid() == 0) {
    // The loop above has removed elsewhere, so the link made here dangles. lchown changes the
    // owner of the link itself and doesn't need a target.
    for (bool link : {false, true}) {
      if (link)
        fs::create_symlink(elsewhere, sock_);
      else
        std::ofstream(sock_) << "theirs";
      ASSERT_EQ(::lchown(sock_.c_str(), 65534, 65534), 0);
      FakeHost host;
      SingleInstancePlugin plugin(nullptr, sock_);
      plugin.initialize(host);
      EXPECT_FALSE(plugin.listening());
      struct stat st {};
      ASSERT_EQ(::lstat(sock_.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_FALSE(S_ISSOCK(st.st_mode));
      fs::remove(sock_);
    }
  }
}

TEST_F(SingleInstanceTest, ExitLeavesALaterInstancesSocketAlone) {
  FakeHost host;
  SingleInstancePlugin plugin(nullptr, sock_);
  plugin.initialize(host);
  ASSERT_TRUE(plugin.listening());
  fs::remove(sock_);
  make_stale(sock_);  // someone else's file now
  // The path is still the plugin's, but the file there isn't. Removing by name alone would cut off
  // an instance that had taken over the path.
  plugin.on_exit();
  EXPECT_TRUE(fs::exists(fs::symlink_status(sock_)));
}

// ---- two real processes -------------------------------------------------------

class Probe {
 public:
  Probe(const fs::path& sock, std::vector<std::string> extra) {
    int in[2], out[2];
    // Close-on-exec keeps these descriptors out of later probes. A probe that inherited the write
    // end of another's input would hold it open, and close_input would no longer bring end of
    // file. The copies made by dup2 lack the flag, so the child keeps 0 and 1.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> argv_s = {LUMORA_SI_PROBE, sock.string()};
    argv_s.insert(argv_s.end(), extra.begin(), extra.end());
    // The pointers lead into the strings of argv_s, which must not change from here until the
    // spawn. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, LUMORA_SI_PROBE, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends were closed just above. If this process kept the write end of the output,
    // reading after the probe's exit would block and not report the end.
    in_ = in[1];
    out_ = out[0];
  }
  ~Probe() {
    close_input();
    // wait clears pid_ once the process is collected, so this kills and reaps only a probe that is
    // still uncollected.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // The next line of output, or "" after `ms` without one.
  std::string line(int ms = 5000) {
    // The deadline is fixed once, so output that trickles in without a newline can't extend the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      // One read may bring several lines. The surplus stays in buf_ for later calls and is served
      // before the pipe is read again.
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char b[4096];
      ssize_t n = ::read(out_, b, sizeof b);
      // End of output, a read error, a timeout and an empty line all come back as "", so callers
      // can't tell them apart.
      if (n <= 0) return "";
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // Exit status, or -1 when it did not end within `ms`.
  int wait(int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 10) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        // Forgetting the id keeps the destructor from signalling a process that has since got the
        // same number. wait must not be called again after this, because waitpid takes -1 to mean
        // any child.
        pid_ = -1;
        // Death by signal is reported as in a shell: SIGKILL, number 9, gives 137.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

TEST_F(SingleInstanceTest, TwoProcesses) {
  make_stale(sock_);  // left behind by a crash

  Probe first(sock_, {});
  // Waiting for this line makes sure the first probe owns the socket before the next one starts.
  // Otherwise either could become the first instance.
  ASSERT_EQ(first.line(), "LISTENING");

  {
    Probe plain(sock_, {});
    EXPECT_EQ(plain.wait(), 0);
    // A pipe keeps its data after the writer has exited, so silence proves that the probe never
    // reached its status line.
    EXPECT_EQ(plain.line(100), "");  // it ended during initialisation
  }
  EXPECT_EQ(first.line(), "HANDOFF " + fs::current_path().string());
  // The probe is started with its own path as argument 0 and the socket as argument 1, so both
  // come back ahead of the extra arguments.
  EXPECT_EQ(first.line(), "ARG " LUMORA_SI_PROBE);
  EXPECT_EQ(first.line(), "ARG " + sock_.string());
  EXPECT_EQ(first.line(), "END");

  // This time the bad bytes are in the directory part: 0xC3 needs a continuation byte and "("
  // isn't one. The next line read below must belong to the second launch, so anything printed for
  // this message would fail the test.
  send_raw(sock_, "\xc3(\0\0x"s);  // not UTF-8: ignored

  Probe second(sock_, {"lumora://callback?token=t", "two words"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.line(), "HANDOFF " + fs::current_path().string());
  EXPECT_EQ(first.line(), "ARG " LUMORA_SI_PROBE);
  EXPECT_EQ(first.line(), "ARG " + sock_.string());
  EXPECT_EQ(first.line(), "ARG lumora://callback?token=t");
  EXPECT_EQ(first.line(), "ARG two words");
  EXPECT_EQ(first.line(), "END");

  first.close_input();
  // The probe prints this after on_exit, so the socket has to be gone by the time the process has
  // ended.
  EXPECT_EQ(first.line(), "BYE");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock_)));
}

}  // namespace

namespace {

TEST_F(SingleInstanceTest, LaunchesAtTheSameTimeLeaveOneInstance) {
  constexpr int kLaunches = 8;
  std::vector<std::unique_ptr<Probe>> probes;
  // Nothing waits between the starts, so the probes race to find no instance and claim the socket.
  for (int i = 0; i < kLaunches; ++i)
    probes.push_back(std::make_unique<Probe>(sock_, std::vector<std::string>{}));
  int listening = 0, handed_off = 0;
  Probe* first = nullptr;
  for (auto& p : probes) {
    // Still running after the timeout is taken as being the instance, and its LISTENING line
    // confirms it. Any other status counts on neither side and makes the totals below fail.
    int status = p->wait(1500);
    if (status == 0) {
      ++handed_off;
    } else if (status == -1) {
      EXPECT_EQ(p->line(), "LISTENING");
      ++listening;
      first = p.get();
    }
  }
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(handed_off, kLaunches - 1);
  ASSERT_NE(first, nullptr);
  int handoffs = 0;
  // Reads until 300 ms pass in silence. The prefix test adds 1 for each HANDOFF line, so eight
  // launches must give seven and none may be lost in the race.
  for (std::string l = first->line(1000); !l.empty(); l = first->line(300))
    handoffs += l.rfind("HANDOFF", 0) == 0;
  EXPECT_EQ(handoffs, kLaunches - 1);
  first->close_input();
  EXPECT_EQ(first->wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock_)));
  // Helper files count too: whatever the launches create beside the socket must be gone after the
  // last exit.
  for (auto& e : fs::directory_iterator(dir_)) ADD_FAILURE() << "left behind: " << e.path();
}

}  // namespace
