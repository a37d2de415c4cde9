// The host's HTTPS client (libcurl): HTTPS only, certificates checked
// against the system trust store (test builds: the test authority only).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumora::net {

struct HttpsGetOptions {
  std::size_t max_bytes = 1 << 20;
  std::string accept;  // Accept header, empty for none
  // Body start (once, with Content-Length when the server sent one) and
  // each received piece of a successful (2xx) answer.
  std::function<void(std::optional<std::uint64_t>)> on_start;
  std::function<void(std::size_t)> on_chunk;
};

struct HttpsResponse {
  long status = 0;
  std::string body;  // only for 2xx answers
};

// Throws std::runtime_error for transport failures (no connection,
// certificate refused, body too large); HTTP status codes are returned.
HttpsResponse https_get(const std::string& url, const HttpsGetOptions& options);

}  // namespace lumora::net
