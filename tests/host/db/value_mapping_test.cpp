/*
 * Checks the two conversions between JSON and SQL values without opening a database. One table
 * feeds JSON text through json_to_param and compares a readable description of the bound value;
 * the other feeds SQL values through cell_to_json and compares the dumped JSON. The two are not
 * inverses: booleans become integers, arrays and objects become text, and blobs become prefixed
 * strings.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "db/db.hpp"

namespace lumora::db {
namespace {

using json = nlohmann::json;

// Puts the variant's type name in front of the value, so that integer 2 and real 2.0 give
// different strings. Blobs are described by their length alone.
std::string describe(const SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) return "NULL";
  if (auto* n = std::get_if<std::int64_t>(&v)) return "INTEGER " + std::to_string(*n);
  if (auto* d = std::get_if<double>(&v)) {
    char buf[64];
    // Seventeen significant digits are enough to tell any two doubles apart, and %g keeps the sign
    // of a negative zero, printed as "-0".
    std::snprintf(buf, sizeof buf, "REAL %.17g", *d);
    return buf;
  }
  if (auto* s = std::get_if<std::string>(&v)) return "TEXT " + *s;
  return "BLOB " + std::to_string(std::get<std::vector<std::uint8_t>>(v).size());
}

// JSON text and the description expected from describe(). The input is kept as text because its
// spelling matters: 2 and 2.0 bind differently.
struct ParamCase {
  const char* json_text;
  const char* bound;
  friend void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.json_text; }
};

class JsonToParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(JsonToParam, BindsTheExpectedSqlValue) {
  const auto& c = GetParam();
  EXPECT_EQ(describe(json_to_param(json::parse(c.json_text))), c.bound) << c.json_text;
}

// Integers bind as INTEGER while they fit 64 signed bits. 18446744073709551615 still fits an
// unsigned 64-bit integer, yet it must become REAL as the next number does. "-0" is the integer 0,
// while "-0.0" keeps its sign as a real. A JSON string is bound as it stands, so the string
// "[1,2]" and the array [1,2] end up as the same text.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, JsonToParam,
    ::testing::Values(ParamCase{"null", "NULL"}, ParamCase{"true", "INTEGER 1"},
                      ParamCase{"false", "INTEGER 0"}, ParamCase{"0", "INTEGER 0"},
                      ParamCase{"-0", "INTEGER 0"}, ParamCase{"42", "INTEGER 42"},
                      ParamCase{"-42", "INTEGER -42"},
                      ParamCase{"9223372036854775807", "INTEGER 9223372036854775807"},
                      ParamCase{"-9223372036854775808", "INTEGER -9223372036854775808"},
                      // Past the signed range: nearest double, also beyond 64 bits.
                      ParamCase{"9223372036854775808", "REAL 9.2233720368547758e+18"},
                      ParamCase{"18446744073709551615", "REAL 1.8446744073709552e+19"},
                      ParamCase{"18446744073709551616", "REAL 1.8446744073709552e+19"},
                      ParamCase{"-9223372036854775809", "REAL -9.2233720368547758e+18"},
                      // A fraction or an exponent makes a REAL even when the value is integral.
                      ParamCase{"2.0", "REAL 2"}, ParamCase{"1e2", "REAL 100"},
                      ParamCase{"-0.0", "REAL -0"}, ParamCase{"1.5", "REAL 1.5"},
                      ParamCase{R"("")", "TEXT "}, ParamCase{R"("héllo")", "TEXT héllo"},
                      ParamCase{R"("[1,2]")", "TEXT [1,2]"}, ParamCase{"[]", "TEXT []"},
                      ParamCase{"{}", "TEXT {}"},
                      ParamCase{R"({"b": 1, "a": [1, 2]})", R"(TEXT {"a":[1,2],"b":1})"},
                      ParamCase{R"({"z": {"y": 1, "x": [{"d": 1, "c": 2.5}]}, "B": null})",
                                R"(TEXT {"B":null,"z":{"x":[{"c":2.5,"d":1}],"y":1}})"},
                      // Keys ascend byte by byte, which is code point order in UTF-8.
                      ParamCase{R"({"é": 1, "z": 2, "Z": 3})", R"(TEXT {"Z":3,"z":2,"é":1})"},
                      ParamCase{R"([ 1 , "two" , null , true , 2.0 , "é\"\n" ])",
                                R"(TEXT [1,"two",null,true,2.0,"é\"\n"])"}));

// The name labels the case in failure messages and, after cleaning up its characters, in the
// test's own name.
struct CellCase {
  const char* name;
  SqlValue cell;
  const char* json_text;
  friend void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }
};

class CellToJson : public ::testing::TestWithParam<CellCase> {};

// With its default settings dump() throws on invalid UTF-8, so cell_to_json must already have
// replaced bad bytes when it returns.
TEST_P(CellToJson, AnswersTheExpectedJson) {
  const auto& c = GetParam();
  EXPECT_EQ(cell_to_json(c.cell).dump(), c.json_text) << c.name;
}

using Bytes = std::vector<std::uint8_t>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Invalid UTF-8 turns into U+FFFD, not always one per byte: the cut sequence E2 82 is a valid
// beginning and gives one, while the surrogate ED A0 80 gives three and the overlong C0 AF two.
// The text with a NUL passes its length explicitly, as the literal would otherwise end after the
// a. The five-byte blob encodes to "+/+/AD4=", which pins the standard base64 alphabet against the
// URL variant.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, CellToJson,
    ::testing::Values(
        CellCase{"null", nullptr, "null"}, CellCase{"zero", std::int64_t{0}, "0"},
        CellCase{"negative", std::int64_t{-7}, "-7"},
        CellCase{"max", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        CellCase{"min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        CellCase{"integral real", 2.0, "2.0"}, CellCase{"real", -0.25, "-0.25"},
        CellCase{"large real", 9223372036854775808.0, "9.223372036854776e+18"},
        CellCase{"infinity", kInf, "null"}, CellCase{"minus infinity", -kInf, "null"},
        CellCase{"nan", std::nan(""), "null"}, CellCase{"empty text", std::string(), "\"\""},
        CellCase{"text", std::string("Prior Work"), "\"Prior Work\""},
        CellCase{"unicode", std::string("é → 😀"), "\"é → 😀\""},
        CellCase{"stray byte",
                 std::string("a\xff"
                             "b"),
                 "\"a\xEF\xBF\xBD"
                 "b\""},
        CellCase{"cut sequence", std::string("\xe2\x82"), "\"\xEF\xBF\xBD\""},
        CellCase{"surrogate", std::string("\xed\xa0\x80"),
                 "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        CellCase{"overlong", std::string("\xc0\xaf"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        CellCase{"nul inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        CellCase{"empty blob", Bytes{}, "\"base64:\""},
        CellCase{"one byte", Bytes{0xff}, "\"base64:/w==\""},
        CellCase{"three bytes", Bytes{1, 2, 3}, "\"base64:AQID\""},
        CellCase{"four bytes", Bytes{1, 2, 3, 4}, "\"base64:AQIDBA==\""},
        CellCase{"five bytes", Bytes{0xfb, 0xff, 0xbf, 0x00, 0x3e}, "\"base64:+/+/AD4=\""}),
    [](const auto& info) {
      // GoogleTest does not accept spaces in parameter names, so "integral real" becomes
      // "integral_real". Names must stay distinct after this replacement.
      std::string n = info.param.name;
      // The cast matters because std::isalnum is undefined for negative values, which a plain char
      // can hold.
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
}  // namespace lumora::db
