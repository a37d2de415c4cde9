/*
 * Wraps liburiparser so that callers get owned strings and never see its types. parse_url copies
 * each component out of the parsed structure, url_path slices the caller's text without parsing
 * it, and the decoders turn percent escapes into bytes. Only parse_url can refuse its input.
 */
#include "base/url.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace lumora {
namespace {

std::string range(const UriTextRangeA& r) {
  if (!r.first || !r.afterLast) return {};
  return std::string(r.first, r.afterLast);
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  std::string owned(text);
  UriUriA uri;
  const char* error_pos = nullptr;
  // The parsed ranges point into `owned`, so it must outlive `uri`, and all copies are made before
  // uriFreeUriMembersA().
  if (uriParseSingleUriA(&uri, owned.c_str(), &error_pos) != URI_SUCCESS) return std::nullopt;
  Url out;
  out.scheme = ascii_lower(range(uri.scheme));
  out.host = range(uri.hostText);
  out.port = range(uri.portText);
  for (UriPathSegmentA* seg = uri.pathHead; seg; seg = seg->next)
    out.path += "/" + range(seg->text);
  out.query = range(uri.query);
  bool ok = !out.scheme.empty() && !out.host.empty() &&
            std::all_of(out.port.begin(), out.port.end(),
                        [](unsigned char c) { return std::isdigit(c); });
  uriFreeUriMembersA(&uri);
  if (!ok) return std::nullopt;
  return out;
}

std::string_view url_path(std::string_view url) {
  if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return url;
  auto rest = url.substr(sep + 3);
  auto slash = rest.find('/');
  return slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
}

std::string percent_decode(std::string_view text) {
  // The decoder works in place on zero-terminated text: each piece between
  // zero bytes on its own, the zero bytes kept.
  std::string out;
  out.reserve(text.size());
  std::string piece;
  for (;;) {
    const auto zero = text.find('\0');
    piece.assign(text.substr(0, zero));
    piece.push_back('\0');
    // The returned end pointer gives the length, since "%00" decodes to a zero byte: "a%00b"
    // yields three bytes.
    const char* end = uriUnescapeInPlaceExA(piece.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    out.append(piece.data(), static_cast<std::size_t>(end - piece.data()));
    if (zero == std::string_view::npos) break;
    out.push_back('\0');
    text.remove_prefix(zero + 1);
  }
  return out;
}

std::string percent_decode_utf8(std::string_view text) { return utf8_lossy(percent_decode(text)); }

}  // namespace lumora
