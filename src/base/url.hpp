// URLs: absolute URLs of the built-in settings, the path part of request
// URLs, percent-decoding (liburiparser).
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

// The part of "scheme://host/rest?q#f" after the host, without query and
// fragment ("/rest"; empty when there is none). A text without "://" is
// taken as a path.
std::string_view url_path(std::string_view url);

// Percent escapes ("%2F") decoded to their bytes; a "%" not followed by two
// hex digits is kept as it is.
std::string percent_decode(std::string_view text);

// The same, with byte sequences that are not valid UTF-8 afterwards
// replaced by U+FFFD.
std::string percent_decode_utf8(std::string_view text);

}  // namespace lumora
