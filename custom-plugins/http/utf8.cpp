#include "utf8.hpp"

namespace quolm::http {

void append_utf8_sanitized(std::string& out, std::string_view input) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < input.size()) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int needed = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed) {
      if (j >= input.size()) break;
      const auto cont = static_cast<unsigned char>(input[j]);
      if (cont < lower || cont > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (seen == needed) {
      out.append(input.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
}

bool is_valid_utf8(std::string_view input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (static_cast<unsigned char>(input[i]) >= 0x80) {
      std::string probe;
      append_utf8_sanitized(probe, input.substr(i));
      return probe == input.substr(i);
    }
  }
  return true;
}

std::string utf8_sanitized(std::string_view input) {
  if (is_valid_utf8(input)) return std::string(input);
  std::string out;
  out.reserve(input.size() + 8);
  append_utf8_sanitized(out, input);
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
  return i + length <= text.size() ? length : text.size() - i;
}

}  // namespace quolm::http
