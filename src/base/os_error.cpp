#include "base/os_error.hpp"

#include <cstring>

namespace lumora {

std::string os_message(int err) {
  char buf[256];
  // GNU strerror_r returns the message, possibly not in buf.
  return strerror_r(err, buf, sizeof buf);
}

std::string os_error_text(int err) {
  return os_message(err) + " (os error " + std::to_string(err) + ")";
}

std::string os_error(std::string_view context, int err) {
  std::string out(context);
  out += ": ";
  out += os_error_text(err);
  return out;
}

}  // namespace lumora
