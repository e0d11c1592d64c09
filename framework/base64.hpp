#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quolm::framework {

// The value of one letter of the standard Base64 alphabet, or -1 for anything else.
int base64_value(unsigned char c);

// Decodes the Base64 in which the page sends an invoke's bytes payload: the standard alphabet,
// '=' padding to a multiple of four, nothing else (no white space, no URL-safe letters).
// nullopt for anything else. Thread: any.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace quolm::framework
