/*
 * Turns a request URL into an entry of an asset table and works out its content type.
 * asset_request_path() reduces the URL to a decoded path without a leading slash, and
 * resolve_asset() puts the slash back and tries several keys. For the type, an .svg ending wins,
 * then a known signature in the first bytes, then the extension. Returned assets point into the
 * caller's table, so they are valid only as long as its entries.
 */
#include "lib/asset_resolve.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace lumora {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(std::span<const std::uint8_t> head, std::string_view sig, std::size_t at = 0) {
  if (head.size() < at + sig.size()) return false;
  return std::memcmp(head.data() + at, sig.data(), sig.size()) == 0;
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string sanitize_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Maximal valid prefix is replaced by one U+FFFD, as decoders commonly do.
    std::size_t j = 1;
    bool ok = true;
    for (; j < len; ++j) {
      if (i + j >= n) { ok = false; break; }
      unsigned char cc = s[i + j];
      unsigned char l = (j == 1) ? lo : 0x80, h = (j == 1) ? hi : 0xBF;
      if (cc < l || cc > h) { ok = false; break; }
    }
    if (ok) {
      out.append(in.data() + i, len);
      i += len;
    } else {
      out += kReplacement;
      // j counts the accepted bytes including the lead, so it is at least 1 and the loop advances.
      // In ED A0 80 the second byte already fails, so j is 1 and the three bytes give three
      // replacements.
      i += j;
    }
  }
  return out;
}

std::string percent_decode_utf8(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An escape needs two hex digits after it: "%41" becomes "A", while "%4" and "%zz" are kept as
    // written.
    if (c == '%' && i + 2 < text.size()) {
      int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    raw.push_back(c);
  }
  // Checked only after decoding, because one character can span several escapes: %C3 and %A9 are
  // valid only once joined.
  return sanitize_utf8(raw);
}

std::string asset_request_path(std::string_view url) {
  // Cut before decoding, so an escaped %3F or %23 remains part of the path.
  auto cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  // Remove "scheme://host"; a bare path is taken as it is.
  auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    auto rest = url.substr(scheme_end + 3);
    auto slash = rest.find('/');
    url = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // Dropping one trailing slash makes "/docs/" and "/docs" the same request; "/" becomes empty and
  // ends up as index.html.
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string path = percent_decode_utf8(url);
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  if (path.empty()) return "index.html";
  return path;
}

// The binary search needs the entries sorted by path in string_view order; otherwise an existing
// asset can be missed.
const Asset* find_asset(const AssetTable& table, std::string_view key) {
  const Asset* begin = table.entries;
  const Asset* end = table.entries + table.count;
  const Asset* it = std::lower_bound(begin, end, key,
                                     [](const Asset& a, std::string_view k) { return a.path < k; });
  if (it != end && it->path == key) return it;
  return nullptr;
}

const Asset* resolve_asset(const AssetTable& table, std::string_view path) {
  std::string base = "/";
  base += path;
  // "docs" tries "/docs", "/docs.html" and "/docs/index.html", and the first match wins.
  for (const char* suffix : {"", ".html", "/index.html"}) {
    if (const Asset* a = find_asset(table, base + suffix)) return a;
  }
  // An unknown path gets the root page, so the result is null only if the table lacks that entry
  // too.
  return find_asset(table, "/index.html");
}

std::string_view sniff_content_type(std::span<const std::uint8_t> head) {
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(head, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return "image/gif";
  // RIFF is a container for other formats as well, so the tag at offset 8, after the size field,
  // must match too.
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return "image/webp";
  if (starts_with(head, "BM") && head.size() >= 14) return "image/bmp";
  // The explicit length keeps the zero bytes. A plain literal would end at the first one and give
  // an empty signature, which matches any input.
  if (starts_with(head, std::string_view("\x00\x00\x01\x00", 4)) && head.size() >= 6)
    return "image/vnd.microsoft.icon";
  if (starts_with(head, "%PDF-")) return "application/pdf";
  if (starts_with(head, "wOFF")) return "font/woff";
  if (starts_with(head, "wOF2")) return "font/woff2";
  if (starts_with(head, std::string_view("\x00\x01\x00\x00\x00", 5))) return "font/ttf";
  if (starts_with(head, "OTTO")) return "font/otf";
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \x00 escape.
  if (starts_with(head, std::string_view("\x00" "asm", 4))) return "application/wasm";
  return {};
}

std::string_view content_type_by_extension(std::string_view path) {
  // Only the last segment counts, so the dot in "v1.2/readme" is not taken for an extension.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = lower(name.substr(dot + 1));
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 16> kTypes{{
      {"js", "text/javascript"},       {"mjs", "text/javascript"},
      {"css", "text/css"},             {"less", "text/css"},
      {"sass", "text/css"},            {"styl", "text/css"},
      {"html", "text/html"},           {"json", "application/json"},
      {"jsonld", "application/ld+json"}, {"csv", "text/csv"},
      {"ico", "image/vnd.microsoft.icon"}, {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},        {"bin", "application/octet-stream"},
  }};
  for (const auto& e : kTypes)
    if (e.ext == ext) return e.type;
  return "application/octet-stream";
}

std::string_view asset_content_type(std::string_view path, std::span<const std::uint8_t> head) {
  // SVG is text without a signature in the list above, so the name decides before the bytes are
  // looked at.
  if (path.size() >= 4 && lower(path.substr(path.size() - 4)) == ".svg") return "image/svg+xml";
  if (auto t = sniff_content_type(head); !t.empty()) return t;
  return content_type_by_extension(path);
}

}  // namespace lumora
