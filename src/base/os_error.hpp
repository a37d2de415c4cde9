// The system's messages for errno values, in the forms error texts use.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// strerror's message, safe from any thread.
std::string os_message(int err);

// "<message> (os error <n>)".
std::string os_error_text(int err);

// "<context>: <message> (os error <n>)".
std::string os_error(std::string_view context, int err);

}  // namespace lumora
