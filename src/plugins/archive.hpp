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
  // Unpacked size of all files together. A bundle is about 4 MB stripped and
  // under 40 MB with debug information; this is a few times the largest
  // plausible one, and small enough that a signed archive of zeros cannot
  // fill the disk beside the application.
  std::uint64_t max_total_bytes = 256ull << 20;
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
