/*
 * Exercises the codec between byte vectors and JSON arrays of integers 0 to 255, and the splitter
 * that cuts an argument object into raw member texts. Encoded output is fed back through the
 * decoder to judge the pair together, while fixed texts pin the exact error wording. The decoder
 * returns nullopt on acceptance and a message on refusal, with the bytes going to an out
 * parameter. The long-array suite runs once under each setting of a lane switch and puts the old
 * setting back afterwards, so the choice does not leak into other tests.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/bytes.hpp"

using lumora::bytes::ArgsObject;
using lumora::bytes::decode_json_array;
using lumora::bytes::to_json_array;

namespace {

TEST(ByteArrayCodec, EncodesEveryValueAndDecodesItBack) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const std::string text = to_json_array(all);
  // The input is 0 to 255 in order, so the first 12 and last 8 characters are enough to show the
  // ordering and the absence of spaces after commas.
  EXPECT_EQ(text.substr(0, 12), "[0,1,2,3,4,5");
  EXPECT_EQ(text.substr(text.size() - 8), "254,255]");
  std::vector<std::uint8_t> back;
  ASSERT_EQ(decode_json_array(text, back), std::nullopt);
  EXPECT_EQ(back, all);
  EXPECT_EQ(to_json_array({}), "[]");
}

// Lengths around the word-at-a-time path and its tail.
TEST(ByteArrayCodec, RoundTripsRandomArraysOfEveryShortLength) {
  // The fixed seed gives the same arrays on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 64; ++n) {
    std::vector<std::uint8_t> data(n);
    // Lengths divisible by 3 draw from 0..9 and give one digit per element, so n = 6 makes a
    // 13-character text. The other lengths mix one, two and three digits.
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % (n % 3 == 0 ? 10 : 256));
    const std::string text = to_json_array(data);
    std::vector<std::uint8_t> back;
    std::size_t used = 0;
    // With a used pointer, text after the closing bracket is not an error. The count must stop
    // just past the bracket, so n = 0 gives 2 and the appended tail is not included.
    ASSERT_EQ(decode_json_array(text + " ,\"rest\":1}", back, &used), std::nullopt) << text;
    EXPECT_EQ(back, data) << text;
    EXPECT_EQ(used, text.size());
  }
}

// Long arrays go through the block decoder; a fault anywhere in a block
// must be found and named by its element index.
class LongArrays : public ::testing::TestWithParam<bool> {
 protected:
  // The switch hands back its former setting, which TearDown needs to restore.
  void SetUp() override { previous_ = lumora::bytes::use_wide_lanes(GetParam()); }
  void TearDown() override { lumora::bytes::use_wide_lanes(previous_); }
  bool previous_ = false;
};

INSTANTIATE_TEST_SUITE_P(LaneWidths, LongArrays, ::testing::Bool());

TEST_P(LongArrays, DecodeAndFaultsAreNamedAtTheirIndex) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> data(5000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // The encoder's text serves as the intact reference; the damaged variants below are assembled by
  // hand because the encoder has no way to write a malformed element.
  const std::string text = to_json_array(data);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(decode_json_array(text, back), std::nullopt);
  EXPECT_EQ(back, data);

  // Each replaces one element: accepted (value >= 0), refused naming the
  // element, or (value -2) refused some other way.
  struct Fault {
    const char* element;
    int value;
  };
  // 255 and 256 sit on either side of the upper limit, and "07" and "00" test leading zeros. The
  // empty element leaves two commas in a row, or a comma before the bracket at index 4999, so only
  // the refusal is checked and not its wording.
  const Fault faults[] = {{"256", -1},  {"07", -1},   {"-1", -1},  {"1000", -1}, {"7.0", -1},
                          {"00", -1},   {"299", -1},  {"260", -1}, {"", -2},     {"0", 0},
                          {"255", 255}, {"199", 199}, {" 7", 7},   {"7 ", 7},    {"\n7", 7}};
  // These are element indexes, not character offsets. They include the first two and last two
  // elements and both sides of 63/64.
  for (std::size_t at : {0u, 1u, 17u, 40u, 63u, 64u, 200u, 1000u, 1001u, 4998u, 4999u}) {
    for (const auto& f : faults) {
      std::string t = "[";
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) t += ',';
        t += i == at ? std::string(f.element) : std::to_string(data[i]);
      }
      t += ']';
      const auto err = decode_json_array(t, back);
      if (f.value == -1) {
        // The offending text is quoted as written, so "07" at index 17 must give "element 17 is
        // 07, expected an integer 0..255". The fallback makes a wrong acceptance readable in the
        // failure output.
        EXPECT_EQ(err.value_or("(accepted)"), "element " + std::to_string(at) + " is " + f.element +
                                                  ", expected an integer 0..255")
            << at << " " << f.element;
      } else if (f.value == -2) {
        EXPECT_TRUE(err.has_value()) << at << " " << f.element;
      } else {
        ASSERT_EQ(err, std::nullopt) << at << " " << f.element;
        auto expected = data;
        expected[at] = static_cast<std::uint8_t>(f.value);
        // Comparing the whole array shows that the neighbours are untouched. Since back is reused
        // from earlier cases, it also shows that decoding replaces old contents and does not
        // append to them.
        EXPECT_EQ(back, expected) << at << " " << f.element;
      }
    }
  }
  // The densest arrays (one digit per element) of every length up to a few
  // blocks, ending exactly at the bracket.
  for (std::size_t n = 1; n < 300; ++n) {
    // An array of n zeros is 2n + 1 characters long, from 3 for n = 1 to 599 for n = 299.
    const std::vector<std::uint8_t> zeros(n, 0);
    const std::string exact = to_json_array(zeros);
    ASSERT_EQ(decode_json_array(exact, back), std::nullopt) << n;
    EXPECT_EQ(back, zeros) << n;
  }

  std::string gap = text;
  // Searching from character 300 puts the doubled comma inside the text and away from both ends.
  gap.insert(gap.find(',', 300) + 1, ",");
  EXPECT_TRUE(decode_json_array(gap, back).has_value());
}

struct DecodeCase {
  const char* text;
  std::vector<std::uint8_t> bytes;  // when accepted
  const char* error;                // nullptr: accepted
};

// Whitespace is accepted around elements, but a number must be plain digits: 1e2 is refused
// although its value, 100, would fit. Element indexes in the messages count from zero.
TEST(ByteArrayCodec, DecodesStrictlyTable) {
  const DecodeCase cases[] = {
      {"[]", {}, nullptr},
      {"[ ]", {}, nullptr},
      {"[0]", {0}, nullptr},
      {"[255]", {255}, nullptr},
      {"[ 0 , 10 ,200\n]", {0, 10, 200}, nullptr},
      {"[9,99,199,0,0,0,0,7]", {9, 99, 199, 0, 0, 0, 0, 7}, nullptr},
      {"[256]", {}, "element 0 is 256, expected an integer 0..255"},
      {"[1,2,-1]", {}, "element 2 is -1, expected an integer 0..255"},
      {"[1.5]", {}, "element 0 is 1.5, expected an integer 0..255"},
      {"[1e2]", {}, "element 0 is 1e2, expected an integer 0..255"},
      {"[1000,1]", {}, "element 0 is 1000, expected an integer 0..255"},
      {"[01]", {}, "element 0 is 01, expected an integer 0..255"},
      {"[7,null]", {}, "element 1 is null, expected an integer 0..255"},
      {"[\"1\"]", {}, "element 0 is a string, expected an integer 0..255"},
      {"[[1]]", {}, "element 0 is an array, expected an integer 0..255"},
      {"[1,]", {}, "trailing comma after element 0"},
      {"[1 2]", {}, "expected `,` or `]` after element 0"},
      {"[1,2", {}, "unterminated array"},
      {"null", {}, "expected an array of integers 0..255, found null"},
      {"\"abc\"", {}, "expected an array of integers 0..255, found a string"},
      {"{}", {}, "expected an array of integers 0..255, found an object"},
      {"12", {}, "expected an array of integers 0..255, found a number"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out;
    const auto err = decode_json_array(c.text, out);
    if (c.error) {
      EXPECT_EQ(err.value_or("(accepted)"), c.error) << c.text;
    } else {
      EXPECT_EQ(err, std::nullopt) << c.text;
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
}

TEST(ArgsObjectTest, SplitsTopLevelMembersAndSkipsNestedText) {
  ArgsObject obj;
  // The strings contain closing brackets and an escaped quote, so a splitter that counted brackets
  // without tracking strings would end a member too early.
  const std::string text =
      R"( { "a" : "x\"}]" , "n\u0061me":[1,{"b":"]}"}],  "bytes":[1,2,3], "z":null , "e":{} } )";
  ASSERT_EQ(obj.parse(text, "bytes"), std::nullopt);
  ASSERT_NE(obj.find("a"), nullptr);
  EXPECT_EQ(obj.find("a")->raw, R"("x\"}]")");
  ASSERT_NE(obj.find("name"), nullptr);
  EXPECT_EQ(obj.find("name")->raw, R"([1,{"b":"]}"}])");
  EXPECT_EQ(obj.find("z")->raw, "null");
  EXPECT_EQ(obj.find("e")->raw, "{}");
  EXPECT_TRUE(obj.bytes_present());
  // Only the member named in the second argument of parse is offered as decoded bytes.
  EXPECT_EQ(obj.bytes().to_vector(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(obj.find("missing"), nullptr);
}

TEST(ArgsObjectTest, RefusesWhatIsNotAnObject) {
  for (const char* text : {"", "[1]", "null", "{", "{\"a\"}", "{\"a\":1,}", "{\"a\":1} x"}) {
    // A fresh object for each text keeps the state of one failed parse out of the next.
    ArgsObject obj;
    EXPECT_NE(obj.parse(text), std::nullopt) << text;
  }
  ArgsObject empty;
  EXPECT_EQ(empty.parse(" {} "), std::nullopt);
}

}  // namespace
