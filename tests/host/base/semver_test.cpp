/*
 * Pins the parsing, printing and ordering of semantic versions. parse_semver gives an empty result
 * for invalid text, and a valid version must print back exactly as it was written. compare works
 * on parsed values, so the ordering tests depend on their texts being valid.
 */
#include <gtest/gtest.h>

#include "base/semver.hpp"

using lumora::compare;
using lumora::parse_semver;

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    const char* text;
    unsigned long long major, minor, patch;
    // Identifiers are kept as text; as numbers, the build identifier 001 would lose its zeros and
    // the round trip would fail.
    std::vector<std::string> pre, build;
  };
  // Only the first hyphen starts the prerelease, so "1.0.0-x-y-z.--" yields "x-y-z" and "--". The
  // last row is the largest 64-bit unsigned value.
  const Case cases[] = {
      {"0.1.7", 0, 1, 7, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, {}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // build identifiers may have leading zeros
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->prerelease, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RejectsInvalidVersions) {
  // A core number one past the 64-bit maximum is refused and does not wrap. Surrounding spaces are
  // not trimmed, and a numeric prerelease identifier such as 01 may not have a leading zero.
  for (const char* text : {"",
                           "0.1",
                           "0.1.7.1",
                           "v0.1.7",
                           "01.1.7",
                           "0.01.7",
                           "0.1.07",
                           "1.0.0-01",
                           "1.0.0-",
                           "1.0.0+",
                           "1.0.0-alpha..1",
                           "1.0.0-al_pha",
                           "1.0.0+a+b",
                           " 1.0.0",
                           "1.0.0 ",
                           "1..0",
                           "-1.0.0",
                           "1.0.x",
                           "18446744073709551616.0.0",
                           "1.0.0-é"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each entry is lower than the next (the list of semver.org plus core parts).
  const char* ascending[] = {"0.1.6",      "0.1.7-rc.1",   "0.1.7",         "0.1.10",
                             "0.2.0",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "2.0.0",        "10.0.0"};
  // The 15 entries give 14 neighbouring pairs. Numeric parts must compare as numbers: as text,
  // beta.11 would sort before beta.2.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare(*a, *b), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    // The swapped comparison catches an ordering that is not symmetric.
    EXPECT_EQ(compare(*b, *a), std::strong_ordering::greater)
        << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemVer, BuildMetadataDoesNotOrder) {
  EXPECT_EQ(compare(*parse_semver("0.1.7+a"), *parse_semver("0.1.7+b")),
            std::strong_ordering::equal);
  EXPECT_EQ(compare(*parse_semver("0.1.7"), *parse_semver("0.1.7")), std::strong_ordering::equal);
}
