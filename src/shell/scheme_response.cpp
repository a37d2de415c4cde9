/*
 * Turns a body held in memory, with a status and headers, into one WebKit response and ends the
 * request with it; the text variant wraps its string in a GBytes and takes the same path. The
 * caller keeps its own reference to the body.
 */
#include "shell/scheme_response.hpp"

namespace lumora::gtkshell {

void finish(WebKitURISchemeRequest* request, int status, GBytes* body,
            std::string_view content_type, const Headers& headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  gsize size = g_bytes_get_size(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page sees no type unless it is among the headers as well.
  soup_message_headers_replace(h, "Content-Type", type.c_str());
  soup_message_headers_replace(h, "Content-Length", std::to_string(size).c_str());
  // These replace the type and length set above, so a caller's header of the same name wins, and
  // of two equal names the last one stays.
  for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text,
                 const Headers& headers, std::string_view type) {
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish(request, status, body, type, headers);
  g_bytes_unref(body);
}

}  // namespace lumora::gtkshell
