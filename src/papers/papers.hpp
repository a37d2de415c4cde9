// The paper file store: PDFs under papers/ and cover images under covers/
// in the data directory. The data directory is the one start-up found;
// each call creates what is missing of it again.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/commands.hpp"
#include "host/shell.hpp"

namespace lumora::papers {

inline constexpr std::size_t kMaxPaperBytes = 26'214'400;  // 25 MiB, inclusive
inline constexpr std::size_t kMaxCoverBytes = 2'097'152;   // 2 MiB, inclusive

// Either a path or an error text.
using PathResult = std::variant<std::filesystem::path, std::string>;

// Kept as managed state for the commands.
class PaperStore {
 public:
  // nullopt: the platform gives no data directory; every call fails.
  explicit PaperStore(std::optional<std::filesystem::path> data_dir)
      : data_dir_(std::move(data_dir)) {}

  CommandResult paper_store(std::span<const std::uint8_t> bytes) const;
  CommandResult paper_read(const std::string& key) const;  // body: JSON array of numbers
  CommandResult paper_path(const std::string& key) const;
  // {"size", "mtime" in ms}: tells a replaced file from the one whose text was kept.
  CommandResult paper_stat(const std::string& key) const;
  CommandResult paper_delete_file(const std::string& key) const;
  CommandResult paper_store_cover(const std::string& paper_id,
                                  std::span<const std::uint8_t> bytes) const;
  CommandResult paper_cover_path(const std::string& paper_id) const;

  // The data directory joined with the key as given, or "invalid key (path
  // escape)" when the key is absolute or its ".." climb above the data
  // directory (checked lexically; links are not followed).
  PathResult resolve_storage_key(std::string_view key) const;

  // covers/ in the data directory, created if missing.
  PathResult covers_dir() const;

  // Keys of the PDFs under papers/ named as paper_store names them and last
  // written before `cutoff`; empty when the directory cannot be read.
  std::vector<std::string> stored_keys_before(std::filesystem::file_time_type cutoff) const;

 private:
  PathResult data_dir() const;  // created if missing

  std::optional<std::filesystem::path> data_dir_;
};

// Setup step: stores the PaperStore of the context's data directory.
void init_paper_store(AppHandle& app);

// paper_store, paper_read, paper_path, paper_delete_file,
// paper_store_cover, paper_cover_path and paper_stat on the stored PaperStore.
CommandTable commands();

// nullopt when acceptable; else "invalid paperId".
std::optional<std::string> check_paper_id(std::string_view paper_id);

// A random version-4 UUID, lower-case hyphenated.
std::string new_paper_id();

}  // namespace lumora::papers
