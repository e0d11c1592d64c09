/*
 * Converts bytes to percent-encoded text and back, one byte at a time, with no notion of character
 * boundaries. Both encoders ask in_encode_set which bytes to escape, while the decoder takes no
 * set and undoes each well-formed escape. Malformed escapes are not an error.
 */
#include "custom-plugins/http/percent_encoding.hpp"

namespace quolm::http {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  // Copies runs that need no encoding in one piece.
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (!in_encode_set(c, set)) continue;
    out.append(bytes.data() + run, i - run);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    run = i + 1;
  }
  // Flushes the tail after the last escape. With the space in the set, "a b" appends "a", then
  // "%20", sets run to 2, and this line adds "b".
  out.append(bytes.data() + run, bytes.size() - run);
}

bool is_ascii_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The bound keeps both digit reads inside the view, so a trailing "%4" is copied as it stands.
    if (c == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(bytes[i + 2])));
      // Skipping both digits keeps this a single pass: "%2541" becomes "%41", not "A".
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace quolm::http
