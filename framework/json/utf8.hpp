/*
 * Converts between code points and UTF-8 bytes, one code point per call. append picks the shortest
 * encoding by range; decode returns the length it consumed, which the caller adds to its position.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quolm::json::utf8 {

// U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
inline void append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the code point at `pos` of a text already known to be valid UTF-8; returns its length.
inline std::size_t decode(std::string_view s, std::size_t pos, std::uint32_t& cp) {
  // Through unsigned char, since a signed char would extend 0xC3 to 0xFFFFFFC3 and pass the 0xF0
  // test.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[pos + i])); };
  const std::uint32_t b0 = byte(0);
  // Lead bytes are tested from the highest down, as 0xF0 also passes the lower tests; the size
  // test keeps byte(3) inside the text.
  if (b0 >= 0xF0 && pos + 3 < s.size()) {
    cp = ((b0 & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    return 4;
  }
  if (b0 >= 0xE0 && pos + 2 < s.size()) {
    cp = ((b0 & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    return 3;
  }
  if (b0 >= 0xC0 && pos + 1 < s.size()) {
    cp = ((b0 & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    return 2;
  }
  cp = b0;
  return 1;
}

}  // namespace quolm::json::utf8
