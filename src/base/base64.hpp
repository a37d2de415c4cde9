// Standard Base64 (libsodium's codec).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumora {

// With padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64_encode(std::string_view data);

// Padding optional; white space around and inside the text is ignored.
// nullopt for anything else that is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace lumora
