/*
 * Parses minisign public keys and checks signature files against them, reporting each failure as a
 * SignatureError. A configured key is decoded once to get the key file's text, then its key line
 * is decoded again to get the raw bytes. Verification runs from cheap to costly: file layout,
 * field sizes, algorithm, key id, the signature over the message, and last the signature over the
 * trusted comment, which is returned only when all of these pass.
 */
#include "plugins/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/base64.hpp"
#include "base/text.hpp"

namespace lumora::plugins {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// A repeated call returns 1, so only a negative result is a failure.
void ensure_sodium() {
  // sodium_init is idempotent and locks internally.
  if (sodium_init() < 0) throw SignatureError("the signature library could not be initialised");
}

// Splits into lines, dropping the line ends (LF or CRLF).
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, which must outlive them. Blank lines are kept, but a final
  // newline adds no empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::string decode_base64(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) throw SignatureError("malformed Base64 text");
  return std::move(*bytes);
}

std::string minisign_key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  return upper_hex_number(key_id);
}

MinisignPublicKey parse_minisign_public_key(std::string_view key_file_text) {
  auto lines = lines_of(key_file_text);
  std::string_view key_line;
  if (lines.size() >= 2 && lines[0].starts_with(kUntrustedPrefix))
    key_line = lines[1];
  else if (!lines.empty())
    key_line = lines[0];  // a bare key line
  std::string raw;
  try {
    raw = decode_base64(key_line);
  } catch (const SignatureError&) {
    throw SignatureError("the update public key is not a minisign public key");
  }
  // The layout is 2 algorithm bytes, 8 of key id and 32 of key, 42 in all, hence the offsets 2 and
  // 10 below. The size is tested first so that the indexing stays in range, also for empty text.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
    throw SignatureError("the update public key is not a minisign Ed25519 public key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

MinisignPublicKey parse_configured_public_key(std::string_view base64_of_key_file) {
  std::string text;
  try {
    text = decode_base64(base64_of_key_file);
  } catch (const SignatureError&) {
    throw SignatureError("the update public key is not valid Base64");
  }
  return parse_minisign_public_key(text);
}

std::string verify_minisign(std::span<const std::uint8_t> message, std::string_view minisig_text,
                            const MinisignPublicKey& key) {
  ensure_sodium();
  auto lines = lines_of(minisig_text);
  // Four lines are needed: untrusted comment, signature, trusted comment, global signature. Lines
  // after these are ignored, and the first comment is covered by neither signature.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    throw SignatureError("the update signature is not a minisign signature");

  std::string sig;
  std::string global;
  try {
    sig = decode_base64(lines[1]);
    global = decode_base64(lines[3]);
  } catch (const SignatureError&) {
    throw SignatureError("the update signature is not a minisign signature");
  }
  // With 64-byte Ed25519 signatures, the first field must be 74 bytes and the global one 64.
  if (sig.size() != 2 + 8 + crypto_sign_BYTES || global.size() != crypto_sign_BYTES)
    throw SignatureError("the update signature is not a minisign signature");

  bool prehashed;
  if (sig[0] == 'E' && sig[1] == 'd')
    prehashed = false;
  else if (sig[0] == 'E' && sig[1] == 'D')
    prehashed = true;
  else
    throw SignatureError("the update signature uses an unsupported algorithm");

  std::array<std::uint8_t, 8> sig_key_id;
  std::memcpy(sig_key_id.data(), sig.data() + 2, 8);
  // The id only tells which key was used, so a mismatch can be reported by name; the proof is the
  // signature check below.
  if (sig_key_id != key.key_id)
    throw SignatureError("the update was signed with key " + minisign_key_id_hex(sig_key_id) +
                         ", not with the configured key " + minisign_key_id_hex(key.key_id));

  const auto* signature = reinterpret_cast<const unsigned char*>(sig.data() + 10);
  int rc;
  if (prehashed) {
    // The digest must have the full 64 bytes that minisign signs. BLAKE2b mixes the output length
    // into the hash, so a shorter buffer would give different bytes, not a prefix.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, message.data(), message.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data());
  }
  if (rc != 0) throw SignatureError("the update signature does not match the archive");

  // The global signature covers the signature and the trusted comment.
  std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // Only the 64 signature bytes go in, without the algorithm and key id, followed by the comment
  // without its prefix or line end. An 11-character comment makes 75 signed bytes.
  std::string signed_part(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    throw SignatureError("the update signature's trusted comment was altered");
  return std::string(comment);
}

}  // namespace lumora::plugins
