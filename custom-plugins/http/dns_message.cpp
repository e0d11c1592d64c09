/*
 * Walks a DNS reply from its header through the question, answer and authority sections to find
 * how long a negative result may be cached. One offset moves forward through the message. The read
 * helpers check nothing themselves, so the walk tests the bounds before it calls them.
 */
#include "custom-plugins/http/dns_message.hpp"

#include <algorithm>

namespace quolm::http {
namespace {

constexpr std::uint16_t kTypeSoa = 6;
constexpr std::size_t kHeaderSize = 12;

std::uint16_t read16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> m, std::size_t at) {
  return (static_cast<std::uint32_t>(m[at]) << 24) | (static_cast<std::uint32_t>(m[at + 1]) << 16) |
         (static_cast<std::uint32_t>(m[at + 2]) << 8) | m[at + 3];
}

// Moves `at` past an encoded name (labels ending in a zero octet or a compression pointer).
bool skip_name(std::span<const std::uint8_t> m, std::size_t& at) {
  // A zero length octet ends the name. An octet with both top bits set starts a two-octet pointer,
  // which also ends it and is not followed.
  while (at < m.size()) {
    const std::uint8_t len = m[at];
    if ((len & 0xC0) == 0xC0) {
      if (at + 2 > m.size()) return false;
      at += 2;
      return true;
    }
    if ((len & 0xC0) != 0) return false;
    at += 1 + len;
    if (len == 0) return at <= m.size();
  }
  return false;
}

}  // namespace

// Two names of at least one octet each plus 20 octets of numbers make 22, the shortest SOA data.
// With a TTL of 3600 and a MINIMUM of 900 the result is 900.
std::optional<std::uint32_t> negative_answer_ttl(std::span<const std::uint8_t> message) {
  if (message.size() < kHeaderSize) return std::nullopt;
  const std::uint16_t questions = read16(message, 4);
  const std::uint16_t answers = read16(message, 6);
  const std::uint16_t authorities = read16(message, 8);
  std::size_t at = kHeaderSize;
  for (std::uint16_t i = 0; i < questions; ++i) {
    if (!skip_name(message, at) || at + 4 > message.size()) return std::nullopt;
    at += 4;
  }
  // The sum is widened because two 16-bit counts can add up to more than 65535.
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(answers) + authorities; ++i) {
    if (!skip_name(message, at) || at + 10 > message.size()) return std::nullopt;
    const std::uint16_t type = read16(message, at);
    const std::uint32_t ttl = read32(message, at + 4);
    const std::uint16_t length = read16(message, at + 8);
    at += 10;
    if (at + length > message.size()) return std::nullopt;
    // The SOA's five 32-bit fields end its data; MINIMUM is the last.
    if (i >= answers && type == kTypeSoa && length >= 22) return std::min(ttl, read32(message, at + length - 4));
    at += length;
  }
  return std::nullopt;
}

}  // namespace quolm::http
