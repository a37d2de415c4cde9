/*
 * Writes bytes as a JSON array of integers, reads such an array back, and splits a command's JSON
 * argument object into its members. ArgsObject::parse walks the text once: each member is recorded
 * as a decoded key plus the raw slice of its value, and the first member named by bytes_key is
 * also decoded through decode_json_array on the way. Other values are only delimited there;
 * read_string decodes a string slice later, when a caller asks for it. Failures come back as
 * optional texts, where nullopt means success.
 */
#include "lib/bytes.hpp"

#include <array>
#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

namespace lumora::bytes {

namespace {

// decode_json_array needs the first character in the lowest byte of its word: the trailing-zero
// count then finds the first non-digit, and the shifts pick the digits in text order.
static_assert(std::endian::native == std::endian::little, "the word tricks below assume little endian");

// "0," .. "255," padded to four bytes, so one 4-byte store writes any entry.
struct Entry {
  char text[4];
  std::uint8_t len;
};

// Evaluated at compile time for kTable. Leading zeros are left out: 7 becomes "7," with len 2, 105
// becomes "105," with len 4. Characters after len stay zero.
constexpr std::array<Entry, 256> make_table() {
  std::array<Entry, 256> t{};
  for (int b = 0; b < 256; ++b) {
    Entry e{};
    int n = 0;
    if (b >= 100) e.text[n++] = static_cast<char>('0' + b / 100);
    // The test is on b, not on the digit, so the inner zero of 105 is kept.
    if (b >= 10) e.text[n++] = static_cast<char>('0' + b / 10 % 10);
    e.text[n++] = static_cast<char>('0' + b % 10);
    e.text[n++] = ',';
    e.len = static_cast<std::uint8_t>(n);
    t[static_cast<std::size_t>(b)] = e;
  }
  return t;
}

constexpr std::array<Entry, 256> kTable = make_table();

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives t.size() when only blanks remain, so callers check the bound before they read t[i].
std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

// End of the string token that opens at t[i] == '"', or npos.
std::size_t string_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      // Steps over the escaped character, so an escaped quote does not end the string. A backslash
      // at the very end moves i past the text and the result is npos.
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool ends_scalar(char c) { return c == ',' || c == '}' || c == ']' || c == ':' || is_ws(c); }

// End of the value that starts at t[i], or npos. Values skipped here are
// only delimited, not checked: the ones a command uses are read strictly.
std::size_t value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) return std::string_view::npos;
  const char c = t[i];
  if (c == '"') return string_end(t, i);
  if (c == '{' || c == '[') {
    // Both bracket kinds share this counter: {"a":[1]} goes 1, 2, 1, 0 and ends at its last brace.
    std::size_t depth = 0;
    while (i < t.size()) {
      const char d = t[i];
      if (d == '"') {
        // Strings are jumped over whole, so a bracket inside one does not change the depth.
        i = string_end(t, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if (d == '}' || d == ']') {
        // Cannot wrap below zero: the first character seen is an opener, and the function returns
        // as soon as the depth is back at 0.
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return std::string_view::npos;
  }
  const std::size_t start = i;
  while (i < t.size() && !ends_scalar(t[i])) ++i;
  // An empty scalar, as in {"a":}, is malformed rather than a value of length zero.
  return i == start ? std::string_view::npos : i;
}

// The limit of three characters keeps v at 999 or less, so it cannot overflow before the range
// test. "0" passes; "07", "-1", "1.0" and "256" fail. v is meaningful only when the result is
// true.
bool is_byte_token(std::string_view tok, unsigned& v) {
  if (tok.empty() || tok.size() > 3) return false;
  if (tok.size() > 1 && tok[0] == '0') return false;
  v = 0;
  for (char c : tok) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 255;
}

std::string element_error(std::size_t index, std::string_view what) {
  return "element " + std::to_string(index) + " is " + std::string(what) +
         ", expected an integer 0..255";
}

}  // namespace

// Keeps what out already holds and writes behind it. The string is grown once to the worst case,
// filled through a raw pointer, then cut to the length really used.
void append_json_array(std::string& out, std::span<const std::uint8_t> data) {
  const std::size_t base = out.size();
  // Worst case four characters per byte, the brackets, and slack for the
  // last unconditional 4-byte store.
  out.resize(base + data.size() * 4 + 2 + 3);
  char* w = out.data() + base;
  *w++ = '[';
  for (const std::uint8_t b : data) {
    const Entry& e = kTable[b];
    std::memcpy(w, e.text, 4);
    // Moves by the used length only, so the next store overwrites the padding. Bytes 7 and 105
    // give "[7,105,", and the last comma is then replaced by the bracket.
    w += e.len;
  }
  // Without the test, empty input would step back onto the opening bracket and lose it.
  if (!data.empty()) --w;  // the last comma
  *w++ = ']';
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::string to_json_array(std::span<const std::uint8_t> data) {
  std::string out;
  append_json_array(out, data);
  return out;
}

// Judges by the first character alone, so the text must start at the value, with leading blanks
// already skipped.
std::string_view describe_value(std::string_view text) {
  if (text.empty()) return "nothing";
  switch (text[0]) {
    case 'n': return "null";
    case 't':
    case 'f': return "a boolean";
    case '"': return "a string";
    case '[': return "an array";
    case '{': return "an object";
    default:
      if (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) return "a number";
      return "invalid JSON";
  }
}

// The text must open with the bracket itself. On success consumed, if given, is the length through
// the closing bracket, and what follows is left to the caller. On failure consumed is not written
// and out may hold the elements read so far.
std::optional<std::string> decode_json_array(std::string_view text, std::vector<std::uint8_t>& out,
                                             std::size_t* consumed) {
  out.clear();
  if (text.empty() || text[0] != '[') {
    return "expected an array of integers 0..255, found " + std::string(describe_value(text));
  }
  // Every element but the last takes at least two characters.
  out.reserve(text.size() / 2 + 1);

  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + 1;
  std::size_t index = 0;

  auto skip = [&] {
    while (p < end && is_ws(*p)) ++p;
  };
  skip();
  // The empty array ends here, because the loop below expects an element first.
  if (p < end && *p == ']') {
    if (consumed) *consumed = static_cast<std::size_t>(p + 1 - begin);
    return std::nullopt;
  }

  // Multipliers of the three digit positions for a number of 1..3 digits.
  static constexpr unsigned m0[4] = {0, 1, 10, 100};
  static constexpr unsigned m1[4] = {0, 0, 1, 10};
  static constexpr unsigned m2[4] = {0, 0, 0, 1};

  for (;;) {
    // Fast path: compact "d,", "dd," or "ddd," read as one word. Anything
    // else (blanks, bad values, the last few characters) goes the slow way.
    while (end - p >= 4) {
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      // Turns the characters 0 to 9 into the values 0 to 9 in each byte.
      const std::uint32_t x = w ^ 0x30303030u;
      // A byte is flagged if its high nibble is set or its low nibble is above 9: adding 6 carries
      // 10..15 into bit 4. The largest sum is 0x15, so no carry reaches the next byte.
      const std::uint32_t nondigit =
          (x & 0xF0F0F0F0u) | (((x & 0x0F0F0F0Fu) + 0x06060606u) & 0x10101010u);
      if (nondigit == 0) break;
      // The index of the first flagged byte equals the number of digits before it: for "12,3" the
      // lowest set bit is 20, and 20 >> 3 is 2.
      const unsigned len = static_cast<unsigned>(std::countr_zero(nondigit)) >> 3;
      // No digit at all, or a leading zero as in "07": the slow path words the error.
      if (len == 0 || (len > 1 && (x & 0xFFu) == 0)) break;
      // For "105," len is 3 and the sum is 1*100 + 0*10 + 5*1; for "12," it is 1*10 + 2*1, and the
      // third factor is 0.
      const unsigned v = (x & 0xFu) * m0[len] + ((x >> 8) & 0xFu) * m1[len] +
                         ((x >> 16) & 0xFu) * m2[len];
      const char sep = p[len];
      if (v > 255) break;
      if (sep == ',') {
        out.push_back(static_cast<std::uint8_t>(v));
        p += len + 1;
        ++index;
        continue;
      }
      if (sep == ']') {
        out.push_back(static_cast<std::uint8_t>(v));
        if (consumed) *consumed = static_cast<std::size_t>(p + len + 1 - begin);
        return std::nullopt;
      }
      // p has not moved, so the slow path reads the same element again from its start.
      break;
    }

    // Slow path: one element with the full checks.
    skip();
    if (p >= end) return "unterminated array";
    const std::size_t at = static_cast<std::size_t>(p - begin);
    const char c = *p;
    // An index above 0 means that a comma was just consumed: "[1,]" reports element 0.
    if (c == ']' && index > 0) return "trailing comma after element " + std::to_string(index - 1);
    if (c == '-' || (c >= '0' && c <= '9')) {
      const char* q = p;
      while (q < end && !ends_scalar(*q)) ++q;
      const std::string_view tok(p, static_cast<std::size_t>(q - p));
      unsigned v = 0;
      // The token runs to the next delimiter, so the message quotes all of it, such as 1.5 or 256.
      if (!is_byte_token(tok, v)) return element_error(index, tok);
      out.push_back(static_cast<std::uint8_t>(v));
      p = q;
    } else {
      const std::string_view rest = text.substr(at);
      return element_error(index, describe_value(rest));
    }
    skip();
    if (p >= end) return "unterminated array";
    if (*p == ',') {
      ++p;
      ++index;
      continue;
    }
    if (*p == ']') {
      if (consumed) *consumed = static_cast<std::size_t>(p + 1 - begin);
      return std::nullopt;
    }
    return "expected `,` or `]` after element " + std::to_string(index);
  }
}

// Returns a text only when the object cannot be split. A bad byte array is kept in bytes_error_
// instead and the walk goes on, so the caller decides which argument to report first. Members
// recorded before a failure stay available to find.
std::optional<std::string> ArgsObject::parse(std::string_view text, std::string_view bytes_key) {
  members_.clear();
  bytes_present_ = false;
  bytes_error_.reset();
  bytes_.clear();

  std::size_t i = skip_ws(text, 0);
  if (i >= text.size() || text[i] != '{') {
    return "expected an object, found " + std::string(describe_value(text.substr(i)));
  }
  i = skip_ws(text, i + 1);
  if (i < text.size() && text[i] == '}') {
    i = skip_ws(text, i + 1);
    if (i != text.size()) return "trailing characters after the object";
    return std::nullopt;
  }
  for (;;) {
    if (i >= text.size() || text[i] != '"') return "expected a key string";
    const std::size_t kend = string_end(text, i);
    if (kend == std::string_view::npos) return "unterminated key string";
    std::string key;
    const std::string_view ktok = text.substr(i, kend - i);
    // Keys without escapes are copied directly. Others are decoded first, so a key spelled with
    // escapes still compares equal to bytes_key.
    if (ktok.find('\\') == std::string_view::npos) {
      key.assign(ktok.substr(1, ktok.size() - 2));
    } else if (auto err = read_string(ktok, key)) {
      return "invalid key: " + *err;
    }
    i = skip_ws(text, kend);
    if (i >= text.size() || text[i] != ':') return "expected `:` after key " + key;
    i = skip_ws(text, i + 1);

    std::size_t vlen = 0;
    // With duplicate keys the first one is decoded, which matches find; later ones are only
    // delimited.
    if (!bytes_key.empty() && !bytes_present_ && key == bytes_key) {
      bytes_present_ = true;
      if (auto err = decode_json_array(text.substr(i), bytes_, &vlen)) {
        bytes_error_ = std::move(err);
        bytes_.clear();
        bytes_.shrink_to_fit();
        // The failed decode gave no length, so the value is measured again to find the next
        // member.
        const std::size_t e = value_end(text, i);
        if (e == std::string_view::npos) return "malformed value of key " + key;
        vlen = e - i;
      }
    } else {
      const std::size_t e = value_end(text, i);
      if (e == std::string_view::npos) return "malformed value of key " + key;
      vlen = e - i;
    }
    members_.push_back(Member{std::move(key), text.substr(i, vlen)});
    i = skip_ws(text, i + vlen);
    if (i < text.size() && text[i] == ',') {
      // The loop then demands a key, so a comma before the closing brace is an error.
      i = skip_ws(text, i + 1);
      continue;
    }
    if (i < text.size() && text[i] == '}') {
      i = skip_ws(text, i + 1);
      if (i != text.size()) return "trailing characters after the object";
      return std::nullopt;
    }
    return "expected `,` or `}` after a member";
  }
}

// The first member wins among duplicates. The pointer refers into members_, so another parse
// invalidates it.
const ArgsObject::Member* ArgsObject::find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

// The first character is tested before parsing, so a value of another kind is named in the
// message. The parser throws on bad escapes or text after the string; that becomes the returned
// text, and out keeps its old value.
std::optional<std::string> read_string(std::string_view raw, std::string& out) {
  if (raw.empty() || raw[0] != '"') {
    return "expected a string, found " + std::string(describe_value(raw));
  }
  try {
    out = nlohmann::json::parse(raw).get<std::string>();
  } catch (const std::exception& e) {
    return std::string("invalid string: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace lumora::bytes
