// The app scheme (lumora://localhost): the built-in interface assets, and
// the command path the page's workers post to (/__ipc/<command>).
#include <brotli/decode.h>

#include <cstdio>
#include <cstring>

#include "base/url.hpp"
#include "shell/pure/asset_resolve.hpp"
#include "shell/scheme_response.hpp"

namespace lumora::gtkshell {

namespace {

// Reads the whole request body in chunks of up to 64 KiB. A request without a body yields an empty
// string, which serve_ipc turns into "{}". The stream belongs to this function and is released
// after the loop.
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

}  // namespace

// Paths under /__ipc/ go to serve_ipc; everything else is looked up in the asset table and
// unpacked from Brotli into memory.
void Shell::serve_app_scheme(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = url_path(uri);
  if (path.starts_with("/__ipc/")) {
    // 7 is the length of "/__ipc/", so "/__ipc/save%20all" gives the command "save all".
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
  // An empty asset skips the decoder: g_malloc(0) returns NULL, so there would be no buffer to
  // unpack into.
  if (asset->original_size == 0) {
    body = g_bytes_new(nullptr, 0);
  } else {
    auto* buf = static_cast<std::uint8_t*>(g_malloc(asset->original_size));
    std::size_t out = asset->original_size;
    // out goes in as the buffer's capacity and comes back as the number of bytes written. A stream
    // that decodes well but falls short is refused too, as the buffer's tail would be
    // uninitialised.
    if (BrotliDecoderDecompress(asset->size, asset->data, &out, buf) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        out != asset->original_size) {
      g_free(buf);
      finish_text(request, 500, "corrupt built-in asset");
      return;
    }
    // The GBytes takes over buf, so it must not be freed separately from here on.
    body = g_bytes_new_take(buf, out);
  }
  gsize n = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(body, &n));
  std::string_view type =
      asset_content_type(asset->path, std::span<const std::uint8_t>(bytes, std::min<gsize>(n, 64)));
  finish(request, 200, body, type);
  g_bytes_unref(body);
}

void Shell::serve_ipc(WebKitURISchemeRequest* request, const std::string& command) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) {
    finish_text(request, 405, "commands are sent with POST");
    return;
  }
  SoupMessageHeaders* rh = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = rh ? soup_message_headers_get_one(rh, "Origin") : nullptr;
  const char* type = rh ? soup_message_headers_get_one(rh, "Content-Type") : nullptr;
  if (!ipc_request_allowed(origin, type)) {
    std::fprintf(
        stderr,
        "lumora: command %s refused on the command path: not a request of the app's own pages\n",
        redact_log_line(command).c_str());
    finish_text(request, 403,
                "command " + command + " refused: only the app's own pages may call the host");
    return;
  }
  std::string args = read_body(request);
  // The answer may come after this function has returned, so the request is kept alive until the
  // callback releases it. Each ref needs exactly one run of that callback.
  g_object_ref(request);
  auto token = std::make_shared<ReplyToken>([request](CommandResult r) {
    if (r.ok)
      finish_text(request, 200, r.body.empty() ? "null" : r.body, {}, "application/json");
    else
      finish_text(request, 400, r.body);
    g_object_unref(request);
  });
  // args is a local, so the view passed here is valid only during the call; whoever answers later
  // needs a copy.
  handle_page_call(command, args.empty() ? std::string_view("{}") : std::string_view(args),
                   std::move(token));
}

}  // namespace lumora::gtkshell
