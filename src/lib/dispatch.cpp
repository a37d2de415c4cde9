// The eight host commands: argument extraction and the call into their
// bodies. Arguments are taken in a fixed order per command; the first one
// that fails rejects the call before any body runs.
#include "lib/dispatch.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/db.hpp"
#include "lib/bytes.hpp"
#include "papers/papers.hpp"

namespace lumora {

namespace {

// Wraps a cause with the argument and command it belongs to, for example: invalid args `sql` for
// command `db_query`: expected a string, found null.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += cause;
  return out;
}

std::string missing_key(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

// One command's argument object, read key by key in the command's order.
class Args {
 public:
  // command_ is only a view, so the name must outlive this object. With an empty bytes_key no
  // array is decoded during the split.
  Args(std::string_view command, std::string_view json, std::string_view bytes_key = {})
      : command_(command) {
    // Kept, not reported at once: keys found before the break can still be read, and missing uses
    // the text when a wanted key is not there.
    parse_error_ = object_.parse(json, bytes_key);
  }

  // Each returns the rejection text, or nullopt with `out` filled.
  std::optional<std::string> string(std::string_view key, std::string& out) {
    const bytes::ArgsObject::Member* m = nullptr;
    if (auto err = member(key, m)) return err;
    // m is set here, because member returns a text whenever the key was not found.
    if (auto err = bytes::read_string(m->raw, out)) return invalid_args(key, command_, *err);
    return std::nullopt;
  }

  std::optional<std::string> array(std::string_view key, nlohmann::json& out) {
    const bytes::ArgsObject::Member* m = nullptr;
    if (auto err = member(key, m)) return err;
    // Tested before parsing, so a value of another kind is named instead of being accepted as
    // JSON.
    if (m->raw.empty() || m->raw[0] != '[') {
      return invalid_args(key, command_,
                          "expected an array, found " + std::string(bytes::describe_value(m->raw)));
    }
    try {
      out = nlohmann::json::parse(m->raw);
    } catch (const std::exception& e) {
      return invalid_args(key, command_, std::string("invalid JSON: ") + e.what());
    }
    return std::nullopt;
  }

  // The byte array decoded while the object was split (its key was given
  // to the constructor).
  std::optional<std::string> byte_array(std::string_view key) {
    // Also false when the split stopped before reaching the key; missing tells the two cases
    // apart.
    if (!object_.bytes_present()) return missing(key);
    if (object_.bytes_error()) return invalid_args(key, command_, *object_.bytes_error());
    return std::nullopt;
  }
  // Views the buffer inside object_, so the span must not be used after this Args is gone.
  std::span<const std::uint8_t> bytes() const { return object_.bytes().span(); }

 private:
  // After a failed split the key may lie in the part that was not read, so the parse error is
  // given as the cause rather than a missing key.
  std::optional<std::string> missing(std::string_view key) {
    if (parse_error_) return invalid_args(key, command_, "malformed arguments: " + *parse_error_);
    return invalid_args(key, command_, missing_key(command_, key));
  }

  // Leaves out null when it returns a text.
  std::optional<std::string> member(std::string_view key, const bytes::ArgsObject::Member*& out) {
    out = object_.find(key);
    if (!out) return missing(key);
    return std::nullopt;
  }

  std::string_view command_;
  bytes::ArgsObject object_;
  std::optional<std::string> parse_error_;
};

CommandResult reject(std::string text) { return CommandResult::error(std::move(text)); }

// The database is looked up before the arguments are read, so a closed database is reported even
// when they are bad too. Then sql is taken before params, and query picks the body that runs.
CommandResult sql_command(std::string_view name, std::string_view args_json, StateStore& state,
                          bool query) {
  db::DbState* db = state.try_get<db::DbState>();
  if (!db) return reject(invalid_args("state", name, "the database is not open"));
  Args args(name, args_json);
  std::string sql;
  if (auto err = args.string("sql", sql)) return reject(std::move(*err));
  nlohmann::json params;
  if (auto err = args.array("params", params)) return reject(std::move(*err));
  return query ? db::db_query(*db, sql, params) : db::db_execute(*db, sql, params);
}

// Shared by the commands whose single argument is key; body runs only once that string has been
// decoded.
CommandResult key_command(std::string_view name, std::string_view args_json,
                          CommandResult (*body)(const std::string&)) {
  Args args(name, args_json);
  std::string key;
  if (auto err = args.string("key", key)) return reject(std::move(*err));
  return body(key);
}

CommandResult paper_id_command(std::string_view name, std::string_view args_json) {
  Args args(name, args_json);
  std::string id;
  if (auto err = args.string("paperId", id)) return reject(std::move(*err));
  return papers::paper_cover_path(id);
}

}  // namespace

std::string not_found_text(std::string_view name) {
  std::string out = "Command ";
  out += name;
  out += " not found";
  return out;
}

// nullopt means only that the name is unknown. A known command that fails returns an error result,
// so a caller can tell the two apart.
std::optional<CommandResult> dispatch_command(std::string_view name, std::string_view args_json,
                                              StateStore& state) {
  if (name == "db_query") return sql_command(name, args_json, state, true);
  if (name == "db_execute") return sql_command(name, args_json, state, false);
  if (name == "paper_store") {
    // The key must be named here as well as in byte_array: the array is decoded while the
    // constructor splits the object, and otherwise it would count as missing.
    Args args(name, args_json, "bytes");
    if (auto err = args.byte_array("bytes")) return reject(std::move(*err));
    return papers::paper_store(args.bytes());
  }
  if (name == "paper_read") return key_command(name, args_json, &papers::paper_read);
  if (name == "paper_path") return key_command(name, args_json, &papers::paper_path);
  if (name == "paper_delete_file") return key_command(name, args_json, &papers::paper_delete_file);
  if (name == "paper_store_cover") {
    Args args(name, args_json, "bytes");
    std::string id;
    // The bytes are already decoded by now, but their error waits: when both arguments are bad,
    // the rejection names paperId.
    if (auto err = args.string("paperId", id)) return reject(std::move(*err));
    if (auto err = args.byte_array("bytes")) return reject(std::move(*err));
    return papers::paper_store_cover(id, args.bytes());
  }
  if (name == "paper_cover_path") return paper_id_command(name, args_json);
  return std::nullopt;
}

}  // namespace lumora
