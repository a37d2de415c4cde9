/*
 * Runs tables through small text helpers: quoting, system error wording, UTF-8 validity and
 * percent decoding. Inputs are std::string because some hold zero bytes, which a plain C string
 * would cut off.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/os_error.hpp"
#include "base/url.hpp"

using namespace std::string_literals;

namespace lumora {
namespace {

TEST(QuotedText, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/home/a/lumora.db", R"("/home/a/lumora.db")"},
      {R"(set WAL: "x")", R"("set WAL: \"x\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("\x01\x7f", 2), R"("\u{1}\u{7f}")"},
      {"é", "\"é\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text(c.in), c.out);
}

TEST(OsErrorText, EndsWithTheErrorNumber) {
  EXPECT_EQ(os_error_text(ENOTDIR), "Not a directory (os error 20)");
  EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
}

TEST(Utf8, ValidityCheck) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\0with zero"s, true},
      {"\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xe2\x82", false},
      {"a\x80", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_valid(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

// The decoder works on zero-terminated text: zero bytes, raw or escaped,
// must not cut the rest off.
TEST(PercentDecode, KeepsZeroBytesAndIncompleteEscapes) {
  // Hex digits may be in either case. An escape that is cut short or not hex, such as "%2" or
  // "%zz", is copied through unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a%20b", "a b"}, {"%2f%2F", "//"},   {"pct%2", "pct%2"},
      {"%zz%", "%zz%"}, {"a%00b", "a\0b"s}, {"a\0%41\0"s, "a\0A\0"s},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percent_decode(c.in), c.out) << ::testing::PrintToString(c.in);
  // %FF decodes to a byte that is not valid UTF-8, and this variant puts U+FFFD, three bytes long,
  // in its place.
  EXPECT_EQ(percent_decode_utf8("bad%FF"), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lumora
