/*
 * Decodes UTF-8 one scalar value at a time and builds validation and repair on that decoder.
 * decode_utf8 advances the caller's index even when it fails, which keeps the loops over it
 * moving. utf8_code_point_length stands apart: it goes by the lead byte alone and needs text that
 * is already valid.
 */
#include "custom-plugins/http/utf8.hpp"

namespace quolm::http {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i++]);
  if (b < 0x80) return b;
  int needed = 0;
  char32_t cp = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  // C0 and C1 are left out, as they could only start overlong forms.
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2, cp = b & 0x0F;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3, cp = b & 0x07;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    return std::nullopt;
  }
  // The bounds of the first continuation byte rule out overlongs, surrogates and values past U+10FFFF.
  for (int seen = 0; seen < needed; ++seen) {
    if (i >= text.size()) return std::nullopt;
    const auto cont = static_cast<unsigned char>(text[i]);
    if (cont < lower || cont > upper) return std::nullopt;  // this byte starts the next sequence
    lower = 0x80, upper = 0xBF;
    cp = (cp << 6) | (cont & 0x3F);
    ++i;
  }
  return cp;
}

void append_utf8_sanitized(std::string& out, std::string_view input, Utf8Replacement policy) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < input.size()) {
    const std::size_t start = i;
    if (decode_utf8(input, i)) {
      out.append(input.substr(start, i - start));
      continue;
    }
    out += kReplacement;
    // Goes back to just after the first byte. For E2 82 41 the decoder consumes E2 82, giving one
    // replacement; under kEachByte 82 is tried again and gives a second.
    if (policy == Utf8Replacement::kEachByte) i = start + 1;
  }
}

bool is_valid_utf8(std::string_view input) {
  for (std::size_t i = 0; i < input.size();) {
    if (!decode_utf8(input, i)) return false;
  }
  return true;
}

std::string utf8_sanitized(std::string_view input, Utf8Replacement policy) {
  if (is_valid_utf8(input)) return std::string(input);
  std::string out;
  // Leaves room for a few replacements, each of which can turn one byte into three.
  out.reserve(input.size() + 8);
  append_utf8_sanitized(out, input, policy);
  return out;
}

std::size_t utf8_code_point_length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  if (b >= 0xF0) {
    length = 4;
  } else if (b >= 0xE0) {
    length = 3;
  } else if (b >= 0xC0) {
    length = 2;
  }
  // Keeps a sequence cut off by the end within the text.
  return i + length <= text.size() ? length : text.size() - i;
}

}  // namespace quolm::http
