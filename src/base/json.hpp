// JSON text from the page, read strictly and with bounded nesting: a value
// nested tens of thousands of levels deep must be refused, not recursed
// into, wherever the host parses or writes JSON again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora {

// Far above anything the interface sends; low enough that recursive
// writers stay well inside the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Deepest nesting of arrays and objects in `text`, strings skipped; counting
// stops at `limit` + 1. Only delimits, checks nothing else.
std::size_t json_nesting(std::string_view text, std::size_t limit = kMaxJsonDepth);

// "nesting deeper than 512 levels"
std::string nesting_error(std::size_t max_depth = kMaxJsonDepth);

// Parses `text` as exactly one JSON value (white space around it allowed),
// at most `max_depth` arrays and objects deep. Into `out` when given,
// otherwise only checks. Numbers without fraction or exponent that fit 64
// bits stay integers; any other number becomes the nearest double (so 1e400
// is infinity rather than an error). A repeated key: the last one wins, as
// in nlohmann's and the page's own parsers. `outer_depth`: how deep the text
// already stands inside a larger value. Returns the error, or nullopt.
std::optional<std::string> parse_json_strict(std::string_view text, nlohmann::json* out,
                                             std::size_t max_depth = kMaxJsonDepth,
                                             std::size_t outer_depth = 0);

// The raw text of the last top-level member `key` of the object in `text`
// whose value is itself well-formed (as parse_json_strict, depth counted
// from the object), or nullopt. Other members are only delimited, so a
// malformed or too deep sibling does not hide it; members after a break in
// the object's own structure are not seen.
std::optional<std::string_view> find_member_raw(std::string_view text, std::string_view key);

// Scanning helpers over JSON text, for readers that only delimit: index
// past white space at i; past the closing quote of the string opening at
// t[i] == '"' (or npos); past the value starting at t[i], found without
// recursion and without checking it (or npos).
std::size_t json_skip_ws(std::string_view t, std::size_t i);
std::size_t json_string_end(std::string_view t, std::size_t i);
std::size_t json_value_end(std::string_view t, std::size_t i);

}  // namespace lumora
