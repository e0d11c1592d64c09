#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The one UTF-8 decoder: the bridge's URLs, the sign-out's error excerpts and the service-log
// helpers all decode through it.
namespace quolm::http {

// How ill-formed input is replaced by U+FFFD.
enum class Utf8Replacement {
  kMaximalSubpart,  // one per maximal ill-formed subsequence, as the Encoding standard's decoder
  kEachByte,        // one per byte that does not start a well-formed sequence
};

// Decodes the scalar value starting at `text[i]` and moves `i` past it. On ill-formed input
// (overlong, surrogate, beyond U+10FFFF, truncated, stray continuation byte) returns none and
// moves `i` past the maximal ill-formed subsequence (at least one byte).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i);

// Appends `input` with ill-formed input replaced by U+FFFD as `policy` says.
void append_utf8_sanitized(std::string& out, std::string_view input,
                           Utf8Replacement policy = Utf8Replacement::kMaximalSubpart);
bool is_valid_utf8(std::string_view input);
std::string utf8_sanitized(std::string_view input, Utf8Replacement policy = Utf8Replacement::kMaximalSubpart);

// Length of the code point starting at `text[i]` in valid UTF-8 (1 for ASCII).
std::size_t utf8_code_point_length(std::string_view text, std::size_t i);

}  // namespace quolm::http
