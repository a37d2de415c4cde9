// The asset scheme (asset://localhost/<absolute path>): local files inside
// the asset scope, with byte ranges, for the app's pages only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/url.hpp"
#include "shell/pure/asset_resolve.hpp"
#include "shell/scheme_response.hpp"

namespace lumora::gtkshell {

namespace {

const Headers kCors = {
    {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
    {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Range, Content-Length"},
    {"Vary", "Origin"},
};

}  // namespace

void Shell::serve_asset_scheme(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A Range header can make the browser send a preflight first. It is answered before the page and
  // scope checks because it touches no file.
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    auto h = kCors;
    h.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    h.emplace_back("Access-Control-Allow-Headers", "Range");
    finish_text(request, 204, "", h);
    return;
  }
  if (!page_is_app_origin()) {
    finish_text(request, 403, "forbidden", kCors);
    return;
  }
  std::string raw = percent_decode(url_path(webkit_uri_scheme_request_get_uri(request)));
  std::filesystem::path requested(raw);
  std::optional<std::filesystem::path> admitted;
  if (asset_scope_ && requested.is_absolute()) {
    // A throwing admit counts as a refusal. A missing scope, a relative path and a rejected path
    // also leave admitted empty, and all end in the same 403.
    try {
      admitted = asset_scope_->admit(requested);
    } catch (const std::exception&) {
      admitted.reset();
    }
  }
  if (!admitted) {
    finish_text(request, 403, "forbidden: the path is outside the asset scope", kCors);
    return;
  }
  // Opens the path that admit returned, not the requested one. fstat then examines the open
  // descriptor, so type and size belong to the very file that is read below.
  int fd = ::open(admitted->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    finish_text(request, 404, "not found", kCors);
    return;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  const char* range_header = nullptr;
  if (SoupMessageHeaders* rh = webkit_uri_scheme_request_get_http_headers(request))
    range_header = soup_message_headers_get_one(rh, "Range");
  RangeAnswer range;
  if (range_header) range = parse_range_header(range_header, size);
  auto headers = kCors;
  headers.emplace_back("Accept-Ranges", "bytes");
  headers.emplace_back("Cache-Control", "no-cache");
  if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
    ::close(fd);
    headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    finish_text(request, 416, "range not satisfiable", headers);
    return;
  }
  std::uint64_t start = 0, length = size;
  if (range.kind == RangeAnswer::Kind::Partial) {
    start = range.range.start;
    length = range.range.length;
    // The end position is inclusive: start 100 and length 50 in a file of 1000 bytes give "bytes
    // 100-149/1000".
    headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                              std::to_string(start + length - 1) + "/" +
                                              std::to_string(size));
  }
  // An exact-size buffer: the response length alone does not bound the stream.
  auto* buf = static_cast<char*>(g_malloc(length ? length : 1));
  std::uint64_t got = 0;
  // pread may return less than asked, so the loop continues at start + got and retries after a
  // signal. A file that shrank since fstat returns 0 early, leaves got short of length, and is
  // answered with 500.
  while (got < length) {
    ssize_t n = ::pread(fd, buf + got, length - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (got != length) {
    g_free(buf);
    finish_text(request, 500, "read failed", kCors);
    return;
  }
  // body now owns buf, yet the type check below still reads buf; this holds because body is
  // released only at the end.
  GBytes* body = g_bytes_new_take(buf, length);
  std::string_view type = asset_content_type(
      admitted->string(),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buf),
                                    start == 0 ? std::min<std::uint64_t>(length, 64) : 0));
  if (start != 0) {
    // A later range has no signature at its start: read the file's head.
    std::uint8_t head[64];
    // The first descriptor is already closed, so the head needs its own open. If that fails, the
    // span is empty and the type rests on the path alone.
    int hfd = ::open(admitted->c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t hn = hfd >= 0 ? ::pread(hfd, head, sizeof head, 0) : 0;
    if (hfd >= 0) ::close(hfd);
    type = asset_content_type(
        admitted->string(),
        std::span<const std::uint8_t>(head, hn > 0 ? static_cast<std::size_t>(hn) : 0));
  }
  finish(request, range.kind == RangeAnswer::Kind::Partial ? 206 : 200, body, type, headers);
  g_bytes_unref(body);
}

}  // namespace lumora::gtkshell
