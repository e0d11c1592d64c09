#pragma once

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quolm::framework {

// The value of one letter of the standard Base64 alphabet, or -1 for anything else.
int base64_value(unsigned char c);

// Decodes the Base64 in which the page sends an invoke's bytes payload: the standard alphabet,
// '=' padding to a multiple of four, nothing else (no white space, no URL-safe letters).
// nullopt for anything else. Thread: any.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// The length of the standard, padded Base64 of `bytes` bytes.
constexpr std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Standard, padded Base64 of bytes that arrive in pieces, appended to a text that may start
// with something else (a quote, say). Any split of the bytes gives the same text as one piece.
// Thread: one at a time.
class Base64Text {
 public:
  explicit Base64Text(std::string prefix = {}) : text_(std::move(prefix)) {}

  // Room for the Base64 of `bytes` more bytes and `extra` letters after them.
  void reserve(std::size_t bytes, std::size_t extra = 0);
  void add(const std::uint8_t* data, std::size_t size);
  // The text with the held bytes encoded and padded, then `suffix`.
  std::string finish(std::string_view suffix = {}) &&;

 private:
  std::string text_;
  std::uint8_t held_[2] = {};  // the bytes of an incomplete group of three
  std::size_t held_count_ = 0;
};

}  // namespace quolm::framework
