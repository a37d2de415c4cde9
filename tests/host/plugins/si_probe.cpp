// A running instance for the two-process tests: `si_probe SOCKET [ARGS...]`
// runs the single-instance plugin on SOCKET. A first instance prints
// "LISTENING", reports each hand-off as "HANDOFF <cwd>", "ARG <arg>"...,
// "END", and quits when its standard input closes. A later instance hands
// off and exits 0 during initialisation.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fake_host.hpp"
#include "plugins/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  lumora::testing::FakeHost host;
  host.ctx.identifier = "app.lumora.probe";
  host.args.assign(argv, argv + argc);
  host.on_exit_process = [](int status) { std::exit(status); };
  lumora::plugins::SingleInstancePlugin plugin(
      [](lumora::AppHandle&, std::vector<std::string> args, std::string cwd) {
        std::printf("HANDOFF %s\n", cwd.c_str());
        for (auto& a : args) std::printf("ARG %s\n", a.c_str());
        std::printf("END\n");
        std::fflush(stdout);
      },
      std::filesystem::path(argv[1]));
  plugin.initialize(host);
  std::printf(plugin.listening() ? "LISTENING\n" : "NOT LISTENING\n");
  std::fflush(stdout);

  bool quit = false;
  std::thread stdin_watch([&] {
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    std::lock_guard lock(host.mutex);
    quit = true;
    host.cv.notify_all();
  });
  for (;;) {
    {
      std::unique_lock lock(host.mutex);
      host.cv.wait(lock, [&] { return quit || !host.main_tasks.empty(); });
      if (host.main_tasks.empty() && quit) break;
    }
    host.drain();
  }
  stdin_watch.join();
  plugin.on_exit();
  std::printf("BYE\n");
  std::fflush(stdout);
  return 0;
}
