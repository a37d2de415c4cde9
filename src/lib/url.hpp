// Absolute URLs of the built-in settings, parsed with liburiparser.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

struct Url {
  std::string scheme;  // lower case
  std::string host;
  std::string port;  // empty when not given
  std::string path;  // "/releases/latest/latest.json"
  std::string query;
};

// nullopt unless `text` is an absolute URL with a scheme and a host.
std::optional<Url> parse_url(std::string_view text);

}  // namespace lumora
