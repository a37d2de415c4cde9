/*
 * Pins down the strict JSON reader and its two helpers, one measuring nesting and one pulling a
 * single member's raw text out of a possibly broken object. The reader returns nullopt on success
 * and an error text otherwise; with a null output it only validates, and the tests check that both
 * modes agree. Good input is compared with nlohmann's own parser, and very deep input shows that
 * the depth limit holds.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using lumora::find_member_raw;
using lumora::json_nesting;
using lumora::kMaxJsonDepth;
using lumora::parse_json_strict;
using nlohmann::json;

namespace {

// nested(2) gives "[[1]]": the depth counts the arrays, not the inner value.
std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(StrictJson, RefusesEveryMalformedForm) {
  for (const char* text : {"",
                           " ",
                           "{",
                           "[1,]",
                           "[1}",
                           "{\"a\":1,}",
                           "{\"a\" 1}",
                           "{\"a\":1 \"b\":2}",
                           "tru",
                           "nul",
                           "[true false]",
                           "01",
                           "1.",
                           ".5",
                           "1e",
                           "-",
                           "+1",
                           "0x10",
                           "\"a",
                           "\"\\x\"",
                           "\"\t\"",
                           "\"\\ud800\"",
                           "\"\xff\"",
                           "{a:1}",
                           "[1] [2]",
                           "{\"sql\":\"select 1\",\"params\":[],!!!}",
                           "NaN",
                           "Infinity"}) {
    EXPECT_TRUE(parse_json_strict(text, nullptr).has_value()) << text;
    json out;
    EXPECT_TRUE(parse_json_strict(text, &out).has_value()) << text;
  }
}

TEST(StrictJson, ReadsWhatNlohmannReadsTable) {
  for (const char* text : {"0", "-0", "[]", "{}", " [1, 2.5, -3e2, true, false, null] ",
                           R"({"a":{"b":[{"c":"d"}]},"e":"\u00e9\ud83d\ude00\n"})", "\"héllo\"",
                           "9223372036854775807", "-9223372036854775808", "18446744073709551615",
                           "1.0", "2", "1E+2", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]"}) {
    json ours;
    ASSERT_EQ(parse_json_strict(text, &ours), std::nullopt) << text;
    const json theirs = json::parse(text);
    EXPECT_EQ(ours, theirs) << text;
    // nlohmann compares numbers by value across types, so 1.0 read as the integer 1 would pass the
    // equality check alone.
    EXPECT_EQ(ours.type(), theirs.type()) << text;
    EXPECT_EQ(parse_json_strict(text, nullptr), std::nullopt) << text;
  }
}

// Kept apart from the table above because nlohmann's parser throws on 1e400 instead of giving
// infinity. Integers keep an integer type while they fit 64 bits: 18446744073709551615 is the
// largest unsigned one, so one more becomes a double, as does one below the smallest signed value.
TEST(StrictJson, NumbersOutsideEveryRangeBecomeTheNearestDouble) {
  struct Case {
    const char* text;
    json::value_t type;
    double value;
  };
  const Case cases[] = {
      {"1e400", json::value_t::number_float, HUGE_VAL},
      {"-1e400", json::value_t::number_float, -HUGE_VAL},
      {"1e-400", json::value_t::number_float, 0.0},
      {"18446744073709551616", json::value_t::number_float, 18446744073709551616.0},
      {"-9223372036854775809", json::value_t::number_float, -9223372036854775809.0},
      {"2.0", json::value_t::number_float, 2.0},
      {"2", json::value_t::number_unsigned, 2.0},
      {"-2", json::value_t::number_integer, -2.0},
      {"9223372036854775808", json::value_t::number_unsigned, 9223372036854775808.0},
  };
  for (const auto& c : cases) {
    json out;
    ASSERT_EQ(parse_json_strict(c.text, &out), std::nullopt) << c.text;
    EXPECT_EQ(out.type(), c.type) << c.text;
    EXPECT_EQ(out.get<double>(), c.value) << c.text;
  }
}

TEST(StrictJson, TheLastOfARepeatedKeyWins) {
  json out;
  ASSERT_EQ(parse_json_strict(R"({"a":1,"b":2,"a":[3]})", &out), std::nullopt);
  EXPECT_EQ(out, json::parse(R"({"a":[3],"b":2})"));
}

TEST(StrictJson, NestingIsBoundedWithoutRecursingIntoIt) {
  json out;
  EXPECT_EQ(parse_json_strict(nested(kMaxJsonDepth), &out), std::nullopt);
  // 512 opening brackets, the digit and 512 closing ones make 1025 characters, so nothing was lost
  // at the limit itself.
  EXPECT_EQ(out.dump().size(), 2 * kMaxJsonDepth + 1);
  const std::string deep = nested(48000);
  EXPECT_EQ(parse_json_strict(deep, &out), "nesting deeper than 512 levels");
  EXPECT_EQ(parse_json_strict(nested(kMaxJsonDepth + 1), nullptr),
            "nesting deeper than 512 levels");
  // Objects count as levels too: one object around 512 arrays makes 513.
  EXPECT_EQ(parse_json_strict(R"({"a":)" + nested(kMaxJsonDepth) + "}", nullptr),
            "nesting deeper than 512 levels");
}

TEST(JsonNesting, CountsBracketsOutsideStrings) {
  EXPECT_EQ(json_nesting("1"), 0u);
  // Object, array, object, array: four levels, the empty innermost one included.
  EXPECT_EQ(json_nesting(R"({"a":[1,{"b":[]}]})"), 4u);
  // Brackets in strings do not count, and an escaped quote does not end the string; only the outer
  // array and the empty object remain.
  EXPECT_EQ(json_nesting(R"(["[[[[", "\"[[[", {}])"), 2u);
  EXPECT_EQ(json_nesting(nested(48000)), kMaxJsonDepth + 1);  // stops counting past the limit
  EXPECT_EQ(json_nesting(nested(600), 1000), 600u);
}

TEST(FindMemberRaw, FindsAWellFormedMemberBesideBrokenOnes) {
  const std::string deep = nested(60000);
  // The expected text is the member's value exactly as written, without outer spaces. Deep or
  // broken neighbours do not hide an id that could be read, which lets the stdio shell answer a
  // bad request under its id. Keys are compared after unescaping, and the last repeat wins, as in
  // the full reader. An id whose own value is malformed or too deep gives nullopt, as does text
  // that is not an object.
  const struct {
    std::string text;
    std::optional<std::string_view> id;
  } cases[] = {
      {R"({"id":7,"cmd":"x"})", "7"},
      {R"( { "id" : {"n":[1]} } )", R"({"n":[1]})"},
      {R"({"args":)" + deep + R"(,"id":"after"})", R"("after")"},
      {R"({"id":"before","args":)" + deep + "}", R"("before")"},
      {R"({"id":1,"args":{},})", "1"},
      {R"({"\u0069d":2})", "2"},
      {R"({"id":1,"id":2})", "2"},
      {R"({"id":abc,"cmd":"x"})", std::nullopt},
      {R"({"id":)" + nested(kMaxJsonDepth) + "}", std::nullopt},
      {R"({"cmd" "x","id":3})", std::nullopt},  // after a break nothing is read
      {R"({"ids":1,"xid":2})", std::nullopt},
      {R"(["id",1])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The cut keeps a failure from printing some 120000 brackets.
    EXPECT_EQ(find_member_raw(c.text, "id"), c.id) << c.text.substr(0, 80);
  }
}

}  // namespace
