/*
 * Turns a request URL into a table lookup path, finds the matching built-in asset and picks the
 * content type to serve. A request goes through asset_request_path, then resolve_asset, and
 * asset_content_type works from the path and the first bytes. Nothing is kept between calls:
 * assets are returned as pointers into the caller's table, and types as views of string literals.
 */
#include "shell/pure/asset_resolve.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text.hpp"
#include "base/url.hpp"

namespace lumora {

namespace {

// The length test comes first so that memcmp stays inside a short or empty head.
bool starts_with(std::span<const std::uint8_t> head, std::string_view sig, std::size_t at = 0) {
  if (head.size() < at + sig.size()) return false;
  return std::memcmp(head.data() + at, sig.data(), sig.size()) == 0;
}

}  // namespace

std::string asset_request_path(std::string_view url) {
  url = url_path(url);
  // The trailing slash goes before decoding and the leading one after it, so an encoded slash at
  // the end is kept while one at the front is dropped.
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string path = percent_decode_utf8(url);
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  if (path.empty()) return "index.html";
  return path;
}

const Asset* find_asset(const AssetTable& table, std::string_view key) {
  const Asset* begin = table.entries;
  const Asset* end = table.entries + table.count;
  // The binary search needs the table in the byte order of string_view's operator<; an entry out
  // of order can be missed.
  const Asset* it = std::lower_bound(begin, end, key,
                                     [](const Asset& a, std::string_view k) { return a.path < k; });
  if (it != end && it->path == key) return it;
  return nullptr;
}

const Asset* resolve_asset(const AssetTable& table, std::string_view path) {
  std::string base = "/";
  base += path;
  // For "app/home" the keys tried are "/app/home", "/app/home.html" and "/app/home/index.html";
  // the first hit wins, and an unknown path gets the root document instead of a miss.
  for (const char* suffix : {"", ".html", "/index.html"}) {
    if (const Asset* a = find_asset(table, base + suffix)) return a;
  }
  return find_asset(table, "/index.html");
}

std::string_view sniff_content_type(std::span<const std::uint8_t> head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(head, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return "image/gif";
  // RIFF is a container shared with other formats, so the tag at offset 8 decides.
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return "image/webp";
  if (starts_with(head, "BM") && head.size() >= 14) return "image/bmp";
  // Signatures with zero bytes carry an explicit length, because a view made from a plain literal
  // would stop at the first zero.
  if (starts_with(head, std::string_view("\x00\x00\x01\x00", 4)) && head.size() >= 6)
    return "image/vnd.microsoft.icon";
  if (starts_with(head, "%PDF-")) return "application/pdf";
  if (starts_with(head, "wOFF")) return "font/woff";
  if (starts_with(head, "wOF2")) return "font/woff2";
  if (starts_with(head, std::string_view("\x00\x01\x00\x00\x00", 5))) return "font/ttf";
  if (starts_with(head, "OTTO")) return "font/otf";
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // escape.
  if (starts_with(head, std::string_view("\x00"
                                         "asm",
                                         4)))
    return "application/wasm";
  return {};
}

std::string_view content_type_by_extension(std::string_view path) {
  auto slash = path.rfind('/');
  // Only the last path segment is searched, so the dot in "v1.2/readme" is not taken for an
  // extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = ascii_lower(name.substr(dot + 1));
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 16> kTypes{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},
      {"bin", "application/octet-stream"},
  }};
  for (const auto& e : kTypes)
    if (e.ext == ext) return e.type;
  return "application/octet-stream";
}

std::string_view asset_content_type(std::string_view path, std::span<const std::uint8_t> head) {
  if (path.size() >= 4 && ascii_lower(path.substr(path.size() - 4)) == ".svg")
    return "image/svg+xml";
  if (auto t = sniff_content_type(head); !t.empty()) return t;
  return content_type_by_extension(path);
}

}  // namespace lumora
