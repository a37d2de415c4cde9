// The app scheme (built-in assets, the workers' command path) and the asset
// scheme for local files inside the asset scope.
#include <brotli/decode.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "lib/asset_resolve.hpp"
#include "shell/shell_internal.hpp"

namespace lumora::gtkshell {

namespace {

void finish(WebKitURISchemeRequest* request, int status, GBytes* body, std::string_view content_type,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  // The stream takes its own reference to the body, so callers drop theirs as soon as this
  // function returns.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  gsize size = g_bytes_get_size(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // A string_view need not end in a NUL, which the C calls below require, hence the copy.
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page sees no type unless it is among the headers as well.
  soup_message_headers_replace(h, "Content-Type", type.c_str());
  soup_message_headers_replace(h, "Content-Length", std::to_string(size).c_str());
  for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text,
                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                 std::string_view type = "text/plain; charset=utf-8") {
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish(request, status, body, type, headers);
  g_bytes_unref(body);
}

// Drains the request body into a string. A request without a body gives an empty string; a read
// error ends the loop just as the end of the stream does, and what was read before it is returned.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string out;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return out;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return out;
}

// Decodes to raw bytes without checking for UTF-8, because a Linux file name may hold any bytes.
// "a%2Fb" becomes "a/b" (2 * 16 + 15 = 47, the slash), while a malformed or cut-off escape such as
// "%zz" or "%4" is copied as it stands.
std::string percent_decode_bytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The part of "scheme://host/rest?q" after the host, without query/fragment.
std::string_view url_path(std::string_view uri) {
  // Cut the query and fragment first, so that a "://" or a slash inside them is not taken for the
  // URL's own.
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  auto sep = uri.find("://");
  if (sep == std::string_view::npos) return uri;
  auto rest = uri.substr(sep + 3);
  auto slash = rest.find('/');
  return slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
}

// Sent with the asset scheme's answers, which the page loads from another origin. Without the
// expose list its scripts could not read the range headers.
const std::vector<std::pair<std::string, std::string>> kCors = {
    {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
    {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Range, Content-Length"},
    {"Vary", "Origin"},
};

}  // namespace

void Shell::serve_app_scheme(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = url_path(uri);
  // Tested before the asset lookup, so an asset under this prefix cannot be reached. The prefix
  // has 7 characters: "/__ipc/foo" calls the command "foo".
  if (path.starts_with("/__ipc/")) {
    serve_ipc(request, percent_decode_utf8(path.substr(7)));
    return;
  }
  const AssetTable& table = ctx_.assets ? *ctx_.assets : builtin_assets();
  std::string lookup = asset_request_path(uri);
  const Asset* asset = resolve_asset(table, lookup);
  if (!asset) {
    finish_text(request, 404, "no interface is built into this program");
    return;
  }
  // Unpacked per request; nothing is cached.
  GBytes* body;
  // g_malloc(0) returns null, so an empty asset gets its body without going through the decoder.
  if (asset->original_size == 0) {
    body = g_bytes_new(nullptr, 0);
  } else {
    // `out` goes in as the buffer's capacity and comes back as the number of bytes written. A
    // result shorter than the recorded size is refused like a failed decode.
    auto* buf = static_cast<std::uint8_t*>(g_malloc(asset->original_size));
    std::size_t out = asset->original_size;
    if (BrotliDecoderDecompress(asset->size, asset->data, &out, buf) != BROTLI_DECODER_RESULT_SUCCESS ||
        out != asset->original_size) {
      g_free(buf);
      finish_text(request, 500, "corrupt built-in asset");
      return;
    }
    body = g_bytes_new_take(buf, out);
  }
  gsize n = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(body, &n));
  // The type is judged from the path and at most the first 64 unpacked bytes.
  std::string_view type = asset_content_type(asset->path, std::span<const std::uint8_t>(bytes, std::min<gsize>(n, 64)));
  finish(request, 200, body, type);
  g_bytes_unref(body);
}

void Shell::serve_ipc(WebKitURISchemeRequest* request, const std::string& command) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) {
    finish_text(request, 405, "commands are sent with POST");
    return;
  }
  std::string args = read_body(request);
  // The answer may come long after this function returns, so the request is kept alive by a
  // reference that the token's callback drops. The callback runs once at most, because ReplyToken
  // delivers either a result or its own error, and it runs on the main thread.
  g_object_ref(request);
  auto token = std::make_shared<ReplyToken>([request](CommandResult r) {
    // An ok result without a body is sent as "null", since empty text is not valid JSON. Errors go
    // out as plain text with status 400.
    if (r.ok)
      finish_text(request, 200, r.body.empty() ? "null" : r.body, {}, "application/json");
    else
      finish_text(request, 400, r.body);
    g_object_unref(request);
  });
  // The view points into the local `args`, so whatever outlives this call needs its own copy.
  handle_page_call(command, args.empty() ? std::string_view("{}") : std::string_view(args), std::move(token));
}

void Shell::serve_asset_scheme(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A preflight is answered before the origin check and touches no file; it names the methods and
  // the one request header that the page may use.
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
  // url_path() keeps the slash after the host, so a URL with a path decodes to an absolute path.
  std::string raw = percent_decode_bytes(url_path(webkit_uri_scheme_request_get_uri(request)));
  std::filesystem::path requested(raw);
  std::optional<std::filesystem::path> admitted;
  // The scope is empty until on_ready() has built it, and stays empty if that failed; every file
  // request is then refused. An exception from admit() counts as a refusal too.
  if (asset_scope_ && requested.is_absolute()) {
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
  // Open the path that the scope returned, not the requested one. fstat() then looks at the opened
  // file itself, and the regular-file test turns away directories, which open() accepts for
  // reading.
  int fd = ::open(admitted->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st{};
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
    // The end in Content-Range is inclusive: start 200 and length 100 of 1000 bytes give "bytes
    // 200-299/1000".
    headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                              std::to_string(start + length - 1) + "/" + std::to_string(size));
  }
  // An exact-size buffer: the response length alone does not bound the stream.
  auto* buf = static_cast<char*>(g_malloc(length ? length : 1));
  std::uint64_t got = 0;
  // pread() may return less than asked, so continue from `got`; an interrupted call is repeated.
  // Zero means that the file has become shorter since fstat().
  while (got < length) {
    ssize_t n = ::pread(fd, buf + got, length - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // The headers are already built for the full length, so a short read becomes an error instead of
  // a truncated body.
  if (got != length) {
    g_free(buf);
    finish_text(request, 500, "read failed", kCors);
    return;
  }
  // The body takes over `buf` without copying, so the pointer stays readable below until the body
  // is released.
  GBytes* body = g_bytes_new_take(buf, length);
  std::string_view type = asset_content_type(
      admitted->string(),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buf), start == 0 ? std::min<std::uint64_t>(length, 64) : 0));
  if (start != 0) {
    // A later range has no signature at its start: read the file's head.
    std::uint8_t head[64];
    int hfd = ::open(admitted->c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t hn = hfd >= 0 ? ::pread(hfd, head, sizeof head, 0) : 0;
    if (hfd >= 0) ::close(hfd);
    // If the head cannot be read, the span is empty and the path alone is left to tell the type.
    type = asset_content_type(admitted->string(), std::span<const std::uint8_t>(head, hn > 0 ? static_cast<std::size_t>(hn) : 0));
  }
  finish(request, range.kind == RangeAnswer::Kind::Partial ? 206 : 200, body, type, headers);
  g_bytes_unref(body);
}

}  // namespace lumora::gtkshell
