// The built-in interface assets: Brotli-compressed files generated into the
// executable at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumora {

struct Asset {
  std::string_view path;     // "/index.html"
  const std::uint8_t* data;  // Brotli-compressed
  std::size_t size;
  std::size_t original_size;
};

struct AssetTable {
  const Asset* entries;  // sorted by path
  std::size_t count;
};

// Provided by the generated asset table linked into the executable (an empty
// table for test hosts).
const AssetTable& builtin_assets();

}  // namespace lumora
