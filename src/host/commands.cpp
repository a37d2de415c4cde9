/*
 * Finds commands by name and reads their arguments, turning each failure into a rejection text.
 * The constructor splits the JSON object once and only stores a parse error, which surfaces when a
 * reader does not find its key. string() and array() look their key up through member(), while
 * byte_array() checks what the constructor already decoded.
 */
#include "host/commands.hpp"

#include "base/json.hpp"

namespace lumora {

const Command* find_command(CommandTable table, std::string_view name) {
  for (const auto& c : table)
    if (c.name == name) return &c;
  return nullptr;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += cause;
  return out;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

std::string not_found_text(std::string_view name) {
  std::string out = "Command ";
  out += name;
  out += " not found";
  return out;
}

// command_ is a view, so the command text must outlive this object.
CommandArgs::CommandArgs(std::string_view command, std::string_view json,
                         std::string_view bytes_key)
    : command_(command) {
  parse_error_ = object_.parse(json, bytes_key);
}

std::optional<std::string> CommandArgs::string(std::string_view key, std::string& out) {
  const bytes::ArgsObject::Member* m = nullptr;
  if (auto err = member(key, m)) return err;
  if (auto err = bytes::read_string(m->raw, out)) return invalid_args_text(key, command_, *err);
  return std::nullopt;
}

std::optional<std::string> CommandArgs::array(std::string_view key, nlohmann::json& out) {
  const bytes::ArgsObject::Member* m = nullptr;
  if (auto err = member(key, m)) return err;
  // The first character decides the kind before any parsing; text starting with '[' can still fail
  // the strict parse below.
  if (m->raw.empty() || m->raw[0] != '[') {
    return invalid_args_text(
        key, command_, "expected an array, found " + std::string(bytes::describe_value(m->raw)));
  }
  if (auto err = parse_json_strict(m->raw, &out)) {
    return invalid_args_text(key, command_, "invalid JSON: " + *err);
  }
  return std::nullopt;
}

// Reports only on the member chosen by the constructor's bytes_key; `key` just names it in the
// message. The data itself is fetched with bytes().
std::optional<std::string> CommandArgs::byte_array(std::string_view key) {
  if (!object_.bytes_present()) return missing(key);
  if (object_.bytes_error()) return invalid_args_text(key, command_, *object_.bytes_error());
  return std::nullopt;
}

std::optional<std::string> CommandArgs::missing(std::string_view key) {
  // The parse error comes first, since a key not found in a malformed object does not prove that
  // the caller left it out.
  if (parse_error_)
    return invalid_args_text(key, command_, "malformed arguments: " + *parse_error_);
  return invalid_args_text(key, command_, missing_key_text(command_, key));
}

std::optional<std::string> CommandArgs::member(std::string_view key,
                                               const bytes::ArgsObject::Member*& out) {
  out = object_.find(key);
  if (!out) return missing(key);
  return std::nullopt;
}

}  // namespace lumora
