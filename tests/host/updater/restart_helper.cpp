// Stand-in executable for the restart tests. Each start appends a line to
// the record file; the first start (optionally after installing an update
// archive over its own bundle) asks the process plugin to restart.
//
//   restart_helper RECORD [ARCHIVE]
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "plugins/process.hpp"
#include "plugins/updater.hpp"
#include "support.hpp"

using namespace updater_test;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  fs::path record = argv[1];
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path bundle = exe.parent_path().parent_path();
  bool first = !fs::exists(record);

  std::string line = "exe=" + exe.string() + " args=";
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? "," : "") + argv[i];
  line += " marker=" + read_text(bundle / "share/marker");
  if (const char* leak = std::getenv("LEAK_FD"))
    line += ::fcntl(std::atoi(leak), F_GETFD) < 0 ? " fd=closed" : " fd=open";
  std::ofstream(record, std::ios::app) << line << "\n";
  if (!first) return 0;

  // A descriptor opened without close-on-exec must not reach the new image.
  int fd = ::open("/dev/null", O_RDONLY);
  ::setenv("LEAK_FD", std::to_string(fd).c_str(), 1);

  FakeHost host;
  for (int i = 0; i < argc; ++i) host.args.push_back(argv[i]);
  host.args.erase(host.args.begin());  // FakeHost starts with a placeholder
  lumora::plugins::ProcessPlugin process;
  process.initialize(host);
  if (argc > 2) {
    std::string archive = read_text(argv[2]);
    lumora::plugins::install_update_archive(
        {reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()}, bundle, "lumora");
  }
  process.handle({"restart", "{}", [](lumora::CommandResult r) {
                    std::ofstream("/dev/stderr") << r.body << "\n";
                    std::_Exit(3);
                  }});
  return 4;
}
