// Resolution of app-scheme request URLs to built-in assets, and the content
// types they are served with. Pure: no GTK, no decompression.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/assets.hpp"

namespace lumora {

// Request URL ("lumora://localhost/app/home?x#y") -> lookup path without a
// leading "/" ("app/home"); "index.html" for the root. Query and fragment
// are cut, one trailing "/" removed, percent escapes decoded (invalid UTF-8
// becomes U+FFFD).
std::string asset_request_path(std::string_view url);

// Exact lookup of a key ("/index.html") in a table sorted by path.
const Asset* find_asset(const AssetTable& table, std::string_view key);

// The asset for a lookup path: the path, path + ".html", path +
// "/index.html", else "/index.html" (nullptr only when the table has no
// root document).
const Asset* resolve_asset(const AssetTable& table, std::string_view path);

// Type recognised from the first bytes of a file, or "" when none.
std::string_view sniff_content_type(std::span<const std::uint8_t> head);

// Type by the extension of the path as requested.
std::string_view content_type_by_extension(std::string_view path);

// ".svg" first, then the signature, then the extension.
std::string_view asset_content_type(std::string_view requested_path,
                                    std::span<const std::uint8_t> head);

}  // namespace lumora
