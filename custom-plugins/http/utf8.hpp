#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quolm::http {

// Appends `input` with each maximal ill-formed UTF-8 subsequence replaced by U+FFFD, as the
// Encoding standard's UTF-8 decoder does.
void append_utf8_sanitized(std::string& out, std::string_view input);
bool is_valid_utf8(std::string_view input);
std::string utf8_sanitized(std::string_view input);

// Length of the code point starting at `text[i]` in valid UTF-8 (1 for ASCII).
std::size_t utf8_code_point_length(std::string_view text, std::size_t i);

}  // namespace quolm::http
