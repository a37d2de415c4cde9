#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "lib/shell.hpp"

namespace lumora::papers {

CommandResult paper_store(std::span<const std::uint8_t> bytes);
CommandResult paper_read(const std::string& key);  // body: JSON array of numbers
CommandResult paper_path(const std::string& key);
CommandResult paper_delete_file(const std::string& key);
CommandResult paper_store_cover(const std::string& paper_id, std::span<const std::uint8_t> bytes);
CommandResult paper_cover_path(const std::string& paper_id);

}  // namespace lumora::papers
