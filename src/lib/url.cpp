/*
 * Parses a URL with uriparser and copies its parts into a Url that owns its strings.
 */
#include "lib/url.hpp"

#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>

namespace lumora {
namespace {

std::string range(const UriTextRangeA& r) {
  if (!r.first || !r.afterLast) return {};
  return std::string(r.first, r.afterLast);
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  // The parser needs a terminated string, and its ranges point into this copy until they are
  // copied out.
  std::string owned(text);
  UriUriA uri;
  const char* error_pos = nullptr;
  if (uriParseSingleUriA(&uri, owned.c_str(), &error_pos) != URI_SUCCESS) return std::nullopt;
  Url out;
  out.scheme = range(uri.scheme);
  std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  out.host = range(uri.hostText);
  out.port = range(uri.portText);
  // Segments come without slashes: a and b give "/a/b".
  for (UriPathSegmentA* seg = uri.pathHead; seg; seg = seg->next) out.path += "/" + range(seg->text);
  out.query = range(uri.query);
  // An empty port passes, since all_of holds for no characters.
  bool ok = !out.scheme.empty() && !out.host.empty() &&
            std::all_of(out.port.begin(), out.port.end(), [](unsigned char c) { return std::isdigit(c); });
  uriFreeUriMembersA(&uri);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace lumora
