/*
 * Turns raw bytes and text into forms fit for messages, JSON and comparison. utf8_lossy and
 * utf8_valid both walk the input with sequence_at; the first replaces what is malformed and goes
 * on, the second stops there. The other functions are independent of that walk and keep no state
 * between calls.
 */
#include "base/text.hpp"

#include <cstdio>

namespace lumora {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the valid sequence at s[i], or 0 with `skip` set to the
// length of the maximal invalid prefix (at least 1).
std::size_t sequence_at(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& skip) {
  const unsigned char c = s[i];
  if (c < 0x80) return 1;
  // Length and the allowed range of the second byte for each lead byte.
  std::size_t len = 0;
  // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise allow
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c == 0xE0) {
    len = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    len = 3;
  } else if (c == 0xED) {
    len = 3, hi = 0x9F;
  } else if (c == 0xF0) {
    len = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    len = 4;
  } else if (c == 0xF4) {
    len = 4, hi = 0x8F;
  }
  // No length was set for a stray continuation byte, for C0 and C1, or for F5 and above.
  if (len == 0) {
    skip = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char lower = k == 1 ? lo : 0x80;
    const unsigned char upper = k == 1 ? hi : 0xBF;
    if (i + k >= n || s[i + k] < lower || s[i + k] > upper) {
      // The byte that broke the sequence is not skipped but looked at again as a start: E2 82 41
      // gives one replacement character and then "A".
      skip = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t skip = 0;
    if (const std::size_t len = sequence_at(s, n, i, skip)) {
      out.append(bytes.data() + i, len);
      i += len;
    } else {
      out += kReplacement;
      i += skip;
    }
  }
  return out;
}

bool utf8_valid(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    std::size_t skip = 0;
    const std::size_t len = sequence_at(s, n, i, skip);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string quote_text(std::string_view text, ControlEscapes style) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[12];
      if (style == ControlEscapes::hex) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      } else if (c == '\n' || c == '\r' || c == '\t' || c == '\0') {
        buf[0] = '\\';
        buf[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : '0';
        buf[2] = '\0';
      } else {
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      }
      out += buf;
    } else {
      // Bytes from 0x80 up pass unchanged, so input that may not be UTF-8 has to go through
      // utf8_lossy first, as prepare_data_dir does.
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string json_text(const nlohmann::json& value) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw. An indent of -1 keeps the output on one line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
  return json_text(nlohmann::json(std::string(text)));
}

std::string upper_hex_number(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Runs from the last byte to the first, reading the bytes as a little-endian number: 01 02 gives
  // "0201". Leading zeros stay, and empty input gives an empty string.
  for (std::size_t i = bytes.size(); i-- > 0;) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Changes A to Z only and ignores the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace lumora
