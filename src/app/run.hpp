// The process entry both executables share.
#pragma once

#include <optional>
#include <string>

#include "host/shell.hpp"

namespace lumora {

// The setup hook: the database, then the paper store, in the context's
// data directory. Returns the fatal message on failure.
std::optional<std::string> setup_host(AppHandle& app);

// Start-up with the linked shell: never returns while the application runs.
[[noreturn]] void run();

}  // namespace lumora
