// Text helpers shared by every layer: UTF-8 repair, quoting for error
// texts, JSON strings, ASCII case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora {

// Invalid UTF-8 sequences replaced by U+FFFD (one per maximal invalid
// prefix, as decoders commonly do), the rest kept.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool utf8_valid(std::string_view bytes);

// How quote_text() writes control characters.
enum class ControlEscapes {
  named,  // \n \r \t \0, others \u{1f}
  hex,    // \x0a
};

// `text` in double quotes; double quotes and backslashes escaped with a
// backslash, control characters (and DEL) as `style` says. (Not named
// quoted: std::quoted would win by argument lookup for std::string.)
std::string quote_text(std::string_view text, ControlEscapes style = ControlEscapes::named);

// Compact JSON text of `value`; invalid UTF-8 in strings becomes U+FFFD.
std::string json_text(const nlohmann::json& value);
// The JSON string literal of `text`, the same way.
std::string json_string(std::string_view text);

// A-Z lowered, every other byte kept.
std::string ascii_lower(std::string_view text);

// `bytes` read as a little-endian number, in upper-case hex digits, most
// significant first (as minisign shows key ids).
std::string upper_hex_number(std::span<const std::uint8_t> bytes);

}  // namespace lumora
