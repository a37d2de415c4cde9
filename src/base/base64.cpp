/*
 * Converts between bytes and Base64 text through libsodium, which is initialised on entry in both
 * directions and throws if that fails. The string_view encoder forwards to the span one by length,
 * so embedded zeros are kept.
 */
#include "base/base64.hpp"

#include <sodium.h>

#include <stdexcept>

namespace lumora {

namespace {

void ensure_sodium() {
  // sodium_init is idempotent and locks internally.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
  ensure_sodium();
  // The macro counts the terminating zero: three bytes need 5 characters, cut to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string base64_encode(std::string_view data) {
  return base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // An upper bound that also covers unpadded tails: 7 characters give room for 6 bytes and decode
  // to 5.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  const int variant = (!text.empty() && text.back() == '=')
                          ? sodium_base64_VARIANT_ORIGINAL
                          : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // Given an end pointer, libsodium stops at a foreign character without failing, so comparing
  // `end` is what rejects "QUJD!".
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &len, &end, variant) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace lumora
