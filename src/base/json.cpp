/*
 * Turns JSON text into nlohmann values, or only checks it, with a recursive-descent parser that
 * counts nesting before it goes deeper. Beside it stand flat scanners that find where a string or
 * value ends by looping, so deep input costs them no stack. find_member_raw joins the two: it
 * delimits members with the scanners and runs the strict parser on keys and on the values of
 * matching ones. The parser stops at its first error, which travels back as a false return with
 * the text kept in the parser.
 */
#include "base/json.hpp"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace lumora {

namespace {

using nlohmann::json;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// strtod in the C locale: GTK sets the user's locale, whose decimal point
// may be a comma.
double c_strtod(const std::string& s) {
  // Created on the first call and kept for the life of the process; strtod_l takes it as an
  // argument, so the global locale is left untouched.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(s.c_str(), nullptr, c_locale);
}

class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth, std::size_t outer)
      : t_(text), max_depth_(max_depth), outer_(outer) {}

  // The starting depth is outer_, so containers around the text count towards the limit. Text left
  // after the value is an error: "1 2" fails at byte 2.
  std::optional<std::string> run(json* out) {
    skip();
    if (!value(out, outer_)) return error_;
    skip();
    if (i_ != t_.size()) {
      fail("unexpected characters after the value");
      return error_;
    }
    return std::nullopt;
  }

 private:
  bool fail(std::string what) {
    if (error_.empty()) error_ = what + " at byte " + std::to_string(i_);
    return false;
  }
  void skip() {
    while (i_ < t_.size() && is_ws(t_[i_])) ++i_;
  }

  // `depth` is the number of containers already open around this value. With a limit of 2, "[[1]]"
  // passes at depths 1 and 2, while a third "[" arrives as 3 and is refused. A null `out` means
  // check only.
  bool value(json* out, std::size_t depth) {
    if (i_ >= t_.size()) return fail("unexpected end of text");
    switch (t_[i_]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(out ? &s : nullptr)) return false;
        if (out) *out = std::move(s);
        return true;
      }
      case 't': return literal("true", out, json(true));
      case 'f': return literal("false", out, json(false));
      case 'n': return literal("null", out, json(nullptr));
      default: return number(out);
    }
  }

  bool literal(std::string_view word, json* out, json v) {
    // substr clamps at the end of the text, so a cut-off "tru" simply compares unequal. In "truex"
    // the word matches and the caller then refuses the "x".
    if (t_.substr(i_, word.size()) != word) return fail("invalid literal");
    i_ += word.size();
    if (out) *out = std::move(v);
    return true;
  }

  bool nested(std::size_t depth) {
    // Tested before anything inside the container is read, which is what bounds the recursion.
    if (depth > max_depth_) {
      error_ = nesting_error(max_depth_);
      return false;
    }
    return true;
  }

  bool object(json* out, std::size_t depth) {
    if (!nested(depth)) return false;
    ++i_;
    if (out) *out = json::object();
    skip();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      skip();
      if (i_ >= t_.size() || t_[i_] != '"') return fail("expected a key string");
      std::string key;
      if (!string(&key)) return false;
      skip();
      if (i_ >= t_.size() || t_[i_] != ':') return fail("expected `:` after a key");
      ++i_;
      skip();
      if (out) {
        json member;
        if (!value(&member, depth)) return false;
        (*out)[key] = std::move(member);
      } else if (!value(nullptr, depth)) {
        return false;
      }
      skip();
      if (i_ < t_.size() && t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < t_.size() && t_[i_] == '}') {
        ++i_;
        return true;
      }
      return fail("expected `,` or `}` after a member");
    }
  }

  bool array(json* out, std::size_t depth) {
    if (!nested(depth)) return false;
    ++i_;
    if (out) *out = json::array();
    skip();
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      skip();
      if (out) {
        json element;
        if (!value(&element, depth)) return false;
        out->push_back(std::move(element));
      } else if (!value(nullptr, depth)) {
        return false;
      }
      skip();
      if (i_ < t_.size() && t_[i_] == ',') {
        // A value must follow the comma: in "[1,]" the "]" reaches number() and fails as an
        // invalid value.
        ++i_;
        continue;
      }
      if (i_ < t_.size() && t_[i_] == ']') {
        ++i_;
        return true;
      }
      return fail("expected `,` or `]` after an element");
    }
  }

  // Plain ASCII without escapes is copied; anything else is decoded by
  // nlohmann, which checks escapes, surrogate pairs and UTF-8.
  bool string(std::string* out) {
    const std::size_t start = i_++;
    bool plain = true;
    for (; i_ < t_.size(); ++i_) {
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') break;
      if (c < 0x20) return fail("control character in a string");
      if (c == '\\') {
        plain = false;
        // Steps over the escaped byte so that \" does not end the string. After a backslash at the
        // very end, i_ lands one past the size, so the end test below has to be >=.
        ++i_;
      } else if (c >= 0x80) {
        plain = false;
      }
    }
    if (i_ >= t_.size()) return fail("unterminated string");
    ++i_;
    const std::string_view token = t_.substr(start, i_ - start);
    if (plain) {
      if (out) out->assign(token.substr(1, token.size() - 2));
      return true;
    }
    // Runs in check-only mode too, since the loop above does not look at escapes or UTF-8. With
    // exceptions off, a bad token comes back as a discarded value.
    json s = json::parse(token, nullptr, false);
    if (s.is_discarded() || !s.is_string()) {
      // Makes the error name the opening quote instead of the byte after the string.
      i_ = start;
      return fail("invalid string");
    }
    if (out) *out = s.get_ref<const std::string&>();
    return true;
  }

  bool number(json* out) {
    const std::size_t start = i_;
    if (i_ < t_.size() && t_[i_] == '-') ++i_;
    if (i_ >= t_.size() || !is_digit(t_[i_])) return fail("invalid value");
    // A leading zero ends the integer part, so "01" leaves the "1" for the caller to refuse.
    if (t_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    bool integral = true;
    if (i_ < t_.size() && t_[i_] == '.') {
      integral = false;
      ++i_;
      if (i_ >= t_.size() || !is_digit(t_[i_])) return fail("invalid number");
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      integral = false;
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size() || !is_digit(t_[i_])) return fail("invalid number");
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    // The grammar is settled here; conversion cannot fail, so a check can stop.
    if (!out) return true;
    const char* b = t_.data() + start;
    const char* e = t_.data() + i_;
    // As nlohmann reads them: unsigned unless negative.
    if (integral && *b == '-') {
      std::int64_t v = 0;
      if (auto r = std::from_chars(b, e, v); r.ec == std::errc()) {
        *out = v;
        return true;
      }
    } else if (integral) {
      std::uint64_t u = 0;
      // 18446744073709551615 still fits; one more is out of range and falls through to the double
      // below, as do negatives under the int64 minimum.
      if (auto r = std::from_chars(b, e, u); r.ec == std::errc()) {
        *out = u;
        return true;
      }
    }
    double d = 0;
    if (auto r = std::from_chars(b, e, d); r.ec == std::errc()) {
      *out = d;
    } else {
      // Beyond the range of a double: strtod rounds to infinity or zero.
      *out = c_strtod(std::string(b, e));
    }
    return true;
  }

  // A view only: the text must outlive the parser.
  std::string_view t_;
  std::size_t i_ = 0;
  std::size_t max_depth_;
  std::size_t outer_;
  std::string error_;
};

}  // namespace

std::size_t json_skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

// A backslash skips the byte after it: for the six bytes "a\"b" with their outer quotes, the scan
// passes the inner quote and returns 6.
std::size_t json_string_end(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::size_t json_value_end(std::string_view t, std::size_t i) {
  if (i >= t.size()) return std::string_view::npos;
  if (t[i] == '"') return json_string_end(t, i);
  if (t[i] == '{' || t[i] == '[') {
    // One counter serves both bracket kinds, so "[}" counts as closed; callers needing well-formed
    // text must parse the slice. It starts on an opener and returns on reaching zero, so it cannot
    // wrap.
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        // Brackets inside strings must not count: in [1,{"a":"]"}] the quoted one is skipped and
        // the result is 13, the whole length.
        i = json_string_end(t, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return std::string_view::npos;
  }
  const std::size_t start = i;
  while (i < t.size() && !is_ws(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ':')
    ++i;
  // An empty scalar, as after the colon in {"a":,}, gives npos.
  return i == start ? std::string_view::npos : i;
}

// The result points into `t`, so it is valid only as long as that text. A break in the structure
// ends the loop but keeps what was found before it.
std::optional<std::string_view> find_member_raw(std::string_view t, std::string_view key) {
  std::optional<std::string_view> found;
  std::size_t i = json_skip_ws(t, 0);
  if (i >= t.size() || t[i] != '{') return found;
  i = json_skip_ws(t, i + 1);
  while (i < t.size() && t[i] == '"') {
    const std::size_t kend = json_string_end(t, i);
    if (kend == std::string_view::npos) break;
    // The strict check comes first, so a malformed key matches nothing; the comparison is on the
    // decoded key, so escaped spellings match too.
    const bool named = !parse_json_strict(t.substr(i, kend - i), nullptr) &&
                       nlohmann::json::parse(t.substr(i, kend - i), nullptr, false) == key;
    i = json_skip_ws(t, kend);
    if (i >= t.size() || t[i] != ':') break;
    i = json_skip_ws(t, i + 1);
    const std::size_t vend = json_value_end(t, i);
    if (vend == std::string_view::npos) break;
    const std::string_view raw = t.substr(i, vend - i);
    // The enclosing object takes one level, leaving the value 511 of 512. A malformed repeat does
    // not replace an earlier good one: {"a":1,"a":tru} yields "1".
    if (named && !parse_json_strict(raw, nullptr, kMaxJsonDepth, 1)) found = raw;
    i = json_skip_ws(t, vend);
    if (i >= t.size() || t[i] != ',') break;
    i = json_skip_ws(t, i + 1);
  }
  return found;
}

std::size_t json_nesting(std::string_view t, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      for (++i; i < t.size() && t[i] != '"'; ++i) {
        if (t[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > limit) return deepest;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string nesting_error(std::size_t max_depth) {
  return "nesting deeper than " + std::to_string(max_depth) + " levels";
}

// On an error `out` may already hold part of the value, so use it only when nullopt is returned.
std::optional<std::string> parse_json_strict(std::string_view text, nlohmann::json* out,
                                             std::size_t max_depth, std::size_t outer_depth) {
  return Parser(text, max_depth, outer_depth).run(out);
}

}  // namespace lumora
