// Host commands (those without "plugin:"): the table type each area
// publishes its commands in, the reader of their argument objects, and the
// texts of their rejections.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/bytes.hpp"
#include "host/shell.hpp"

namespace lumora {

struct Command {
  std::string_view name;
  CommandResult (*run)(std::string_view name, std::string_view args_json, StateStore& state);
};
using CommandTable = std::span<const Command>;

// The command of `table` named exactly `name`, or nullptr.
const Command* find_command(CommandTable table, std::string_view name);

// "invalid args `<key>` for command `<command>`: <cause>"
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause);
// "command <command> missing required key <key>"
std::string missing_key_text(std::string_view command, std::string_view key);
// "Command <name> not found": the rejection of a name no handler takes.
std::string not_found_text(std::string_view name);

// One command's argument object, read key by key in the command's order.
// Each reader returns the rejection text, or nullopt with `out` filled.
class CommandArgs {
 public:
  // `bytes_key`: the member decoded as a byte array while the object is
  // split, so a large array is read exactly once.
  CommandArgs(std::string_view command, std::string_view json, std::string_view bytes_key = {});

  std::optional<std::string> string(std::string_view key, std::string& out);
  std::optional<std::string> array(std::string_view key, nlohmann::json& out);
  std::optional<std::string> byte_array(std::string_view key);
  std::span<const std::uint8_t> bytes() const { return object_.bytes().span(); }

 private:
  std::optional<std::string> missing(std::string_view key);
  std::optional<std::string> member(std::string_view key, const bytes::ArgsObject::Member*& out);

  std::string_view command_;
  bytes::ArgsObject object_;
  std::optional<std::string> parse_error_;
};

}  // namespace lumora
