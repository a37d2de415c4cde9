// Unpacking of update archives (gzip-compressed tar) into a directory,
// refusing entries that could write or point outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

namespace lumora::plugins {

class ArchiveRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ExtractLimits {
  std::uint64_t max_total_bytes = 4ull << 30;  // unpacked size
  std::size_t max_entries = 200000;
};

// Unpacks into `target`, an existing (normally empty) directory. Absolute
// paths, ".." components, links whose target leaves `target`, and device
// or pipe entries are refused with ArchiveRefused; a damaged archive too.
// Nothing is written outside `target`: every directory step is opened
// without following links.
void extract_tar_gz(std::span<const std::uint8_t> archive, const std::filesystem::path& target,
                    const ExtractLimits& limits = {});

}  // namespace lumora::plugins
