#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quolm::http {

// The URL standard's percent-encode sets. Every byte from 0x80 upwards is in every set,
// so encoding UTF-8 text byte by byte gives the standard's UTF-8 percent-encoding.
enum class EncodeSet : std::uint8_t {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
};

bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `c` to `out`, as "%XX" (upper-case hex) when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Percent-decodes bytes: "%" and two hex digits become one byte, anything else is kept.
std::string percent_decode(std::string_view bytes);

bool is_ascii_hex_digit(unsigned char c);
int hex_value(unsigned char c);

}  // namespace quolm::http
