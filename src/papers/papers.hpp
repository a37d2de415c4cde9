// The paper file store: PDFs under papers/ and cover images under covers/
// in the data directory. No state of its own: every call recomputes the
// directories from db::data_dir().
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "lib/shell.hpp"

namespace lumora::papers {

inline constexpr std::size_t kMaxPaperBytes = 26'214'400;  // 25 MiB, inclusive
inline constexpr std::size_t kMaxCoverBytes = 2'097'152;   // 2 MiB, inclusive

CommandResult paper_store(std::span<const std::uint8_t> bytes);
CommandResult paper_read(const std::string& key);  // body: JSON array of numbers
CommandResult paper_path(const std::string& key);
CommandResult paper_delete_file(const std::string& key);
CommandResult paper_store_cover(const std::string& paper_id, std::span<const std::uint8_t> bytes);
CommandResult paper_cover_path(const std::string& paper_id);

// Either a path or an error text.
using PathResult = std::variant<std::filesystem::path, std::string>;

// The data directory joined with the key as given, or "invalid key (path
// escape)" when the key is absolute or its ".." climb above the data
// directory (checked lexically; links are not followed).
PathResult resolve_storage_key(std::string_view key);

// nullopt when acceptable; else "invalid paperId".
std::optional<std::string> check_paper_id(std::string_view paper_id);

// covers/ in the data directory, created if missing.
PathResult covers_dir();

// A random version-4 UUID, lower-case hyphenated.
std::string new_paper_id();

}  // namespace lumora::papers
