/*
 * Checks signature verification against keys and signatures made by the minisign tool itself. The
 * suite creates two key pairs once; the tests sign a file with them, change single lines of the
 * resulting text and pass it to verify_minisign. A .minisig has four lines: an untrusted comment,
 * the base64 signature, the trusted comment, and a second signature over the first signature and
 * that comment. Failures must arrive as SignatureError with the reason that fits the change.
 */
#include "plugins/minisign.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support.hpp"

using namespace lumora::plugins;
using namespace updater_test;

namespace {

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so the directory is made when the suite starts and removed when it ends, not
    // at some point of static destruction. The keys lie in it, so tests can use them only in
    // between.
    dir_ = new TempDir("minisign");
    a_ = make_key(dir_->path, "a");
    b_ = make_key(dir_->path, "b");
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static KeyPair a_, b_;
};
TempDir* Minisign::dir_ = nullptr;
KeyPair Minisign::a_, Minisign::b_;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Replaces line `index` (0-based) of a .minisig text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // at() throws when the text has no such line, so a case can't run with its text unchanged by
  // mistake.
  lines.at(index) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& text, std::size_t index) {
  std::stringstream in(text);
  std::string l;
  // Reads index + 1 lines and keeps the last: index 1 gives the second line, the signature.
  for (std::size_t i = 0; i <= index; ++i) std::getline(in, l);
  return l;
}

TEST_F(Minisign, ConfiguredKeyIsBase64OfTheKeyFile) {
  std::string configured = a_.configured();
  // 152 base64 characters hold at most 114 bytes, as every 3 bytes become 4 characters.
  EXPECT_LE(configured.size(), 152u);
  auto key = parse_configured_public_key(configured);
  // The key id in the file's comment line is the one decoded (the tool
  // drops leading zeros there).
  std::string hex = minisign_key_id_hex(key.key_id);
  // For example "00AB" becomes "AB".
  hex.erase(0, hex.find_first_not_of('0'));
  // The text before and the line break after make this match the entire id, not a part of it.
  EXPECT_NE(read_text(a_.pub).find("public key " + hex + "\n"), std::string::npos);
  EXPECT_THROW(parse_configured_public_key("not base64!"), SignatureError);
  // The outer base64 is valid here; the key line inside decodes to just two bytes and must be
  // refused at that second step.
  EXPECT_THROW(parse_configured_public_key(base64("untrusted comment: x\nRWQ=\n")), SignatureError);
}

TEST_F(Minisign, SignaturesOfTheTool) {
  const std::string message = "an update archive\n";
  fs::path file = dir_->path / "message";
  write_text(file, message);
  // Each call writes the same .minisig file beside message, and sign returns its text before the
  // next call overwrites it.
  std::string prehashed = sign(a_, file, false, "trusted text");
  std::string legacy = sign(a_, file, true, "legacy text");
  std::string by_b = sign(b_, file);
  auto key_a = parse_minisign_public_key(read_text(a_.pub));

  std::string flipped = message;
  // Turns the "u" into "t", so the length stays the same and only the content differs.
  flipped[3] ^= 1;
  // A's key id on B's signature: the id matches, the signature does not.
  std::string b_sig = decode_base64(line_of(by_b, 1));
  std::string a_sig = decode_base64(line_of(prehashed, 1));
  std::string forged = b_sig;
  // The decoded line is 2 bytes of algorithm, 8 of key id and 64 of signature, so offset 2 with
  // length 8 is exactly the id.
  forged.replace(2, 8, a_sig.substr(2, 8));

  struct Case {
    const char* name;
    std::string message;
    std::string minisig;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"prehashed ED form", message, prehashed, nullptr},
      {"pure Ed form", message, legacy, nullptr},
      {"CRLF line ends", message, std::regex_replace(prehashed, std::regex("\n"), "\r\n"), nullptr},
      {"other key", message, by_b, "signed with key"},
      {"other key, same id", message, with_line(by_b, 1, base64(forged)), "does not match"},
      {"flipped byte (ED)", flipped, prehashed, "does not match"},
      {"flipped byte (Ed)", flipped, legacy, "does not match"},
      {"tampered trusted comment", message,
       with_line(prehashed, 2, "trusted comment: trusted texT"), "trusted comment"},
      {"trusted comment of another signature", message, with_line(prehashed, 3, line_of(legacy, 3)),
       "trusted comment"},
      {"unknown algorithm", message, with_line(prehashed, 1, base64("Xx" + a_sig.substr(2))),
       "algorithm"},
      {"truncated", message, with_line(prehashed, 1, base64(a_sig.substr(0, 40))),
       "not a minisign"},
      {"not a signature", message, "hello\n", "not a minisign"},
      {"empty", message, "", "not a minisign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error) {
      EXPECT_NO_THROW(verify_minisign(bytes_of(c.message), c.minisig, key_a));
    } else {
      try {
        verify_minisign(bytes_of(c.message), c.minisig, key_a);
        ADD_FAILURE() << "verified";
      } catch (const SignatureError& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
    }
  }
  // The return value is the trusted comment without its "trusted comment: " prefix.
  EXPECT_EQ(verify_minisign(bytes_of(message), prehashed, key_a), "trusted text");
}

}  // namespace
