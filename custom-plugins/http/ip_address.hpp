#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quolm::http {

using Ipv6Pieces = std::array<std::uint16_t, 8>;

// An IPv4 or IPv6 address. Value type; compares by family, then value.
class IpAddress {
 public:
  static IpAddress v4(std::uint32_t value);
  static IpAddress v6(const Ipv6Pieces& pieces);

  bool is_v4() const { return v4_; }
  std::uint32_t v4_value() const { return v4_value_; }
  const Ipv6Pieces& v6_pieces() const { return pieces_; }

  // Dotted decimal, or the compressed IPv6 form without brackets.
  std::string to_string() const;
  // Network byte order: 4 bytes for IPv4, 16 for IPv6.
  std::array<std::uint8_t, 16> bytes() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  bool v4_ = true;
  std::uint32_t v4_value_ = 0;
  Ipv6Pieces pieces_{};
};

// The URL standard's IPv6 parser (input without the brackets); nullopt on failure.
std::optional<Ipv6Pieces> parse_ipv6(std::string_view input);

std::string serialize_ipv4(std::uint32_t address);
// Lower-case hex, the first longest run of two or more zero pieces compressed to "::".
std::string serialize_ipv6(const Ipv6Pieces& pieces);

// Strict address text as hosts files and name-server settings write it: four decimal
// octets without leading zeros, or an IPv6 address, bracketed or not.
std::optional<IpAddress> parse_ip_literal(std::string_view text);

}  // namespace quolm::http
