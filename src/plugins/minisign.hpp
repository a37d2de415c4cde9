// Verification of minisign (Ed25519) signatures, the format update archives
// are signed with.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumora::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Thrown for any signature that must not be trusted; what() says why.
class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of a minisign public key file: a comment line, then the Base64
// key line.
MinisignPublicKey parse_minisign_public_key(std::string_view key_file_text);

// The configured form: the Base64 of the whole public key file text.
MinisignPublicKey parse_configured_public_key(std::string_view base64_of_key_file);

// The key id as minisign prints it (16 upper-case hex digits).
std::string minisign_key_id_hex(const std::array<std::uint8_t, 8>& key_id);

// Checks `message` against a .minisig file's text: the key id must be the
// key's, the signature (pure "Ed" or BLAKE2b-prehashed "ED") must verify,
// and so must the global signature over the trusted comment. Returns the
// trusted comment; throws SignatureError otherwise.
std::string verify_minisign(std::span<const std::uint8_t> message, std::string_view minisig_text,
                            const MinisignPublicKey& key);

// Decodes standard Base64 (padding optional, surrounding white space
// ignored); throws SignatureError on malformed input.
std::string decode_base64(std::string_view text);

}  // namespace lumora::plugins
