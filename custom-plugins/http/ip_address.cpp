/*
 * Converts IP addresses between text, numbers and bytes. An IPv4 address is held as one 32-bit
 * number with the first octet on top, an IPv6 address as eight 16-bit pieces, and a flag tells
 * which of the two counts. Literal text is tried as a strict dotted quad first and then as IPv6,
 * while the serializers turn the stored form back into text.
 */
#include "custom-plugins/http/ip_address.hpp"

#include "custom-plugins/http/percent_encoding.hpp"

namespace quolm::http {

IpAddress IpAddress::v4(std::uint32_t value) {
  IpAddress a;
  a.v4_ = true;
  a.v4_value_ = value;
  return a;
}

IpAddress IpAddress::v6(const Ipv6Pieces& pieces) {
  IpAddress a;
  a.v4_ = false;
  a.pieces_ = pieces;
  return a;
}

std::string IpAddress::to_string() const { return v4_ ? serialize_ipv4(v4_value_) : serialize_ipv6(pieces_); }

// The array has 16 bytes for both families; an IPv4 address fills the first four and leaves the
// rest zero, so the caller needs is_v4() to know the length.
std::array<std::uint8_t, 16> IpAddress::bytes() const {
  std::array<std::uint8_t, 16> out{};
  if (v4_) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v4_value_ >> (24 - 8 * i));
  } else {
    for (int i = 0; i < 8; ++i) {
      out[2 * i] = static_cast<std::uint8_t>(pieces_[i] >> 8);
      out[2 * i + 1] = static_cast<std::uint8_t>(pieces_[i] & 0xFF);
    }
  }
  return out;
}

std::optional<Ipv6Pieces> parse_ipv6(std::string_view input) {
  Ipv6Pieces address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Gives -1 past the end, so the parser can look ahead freely. The cast to unsigned char keeps
  // bytes above 0x7F from turning negative and passing for the end.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading colon is valid just as half of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of both gaps undecided.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      // The dotted part fills two pieces, so it can start no later than piece 6.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero is refused, so "0" passes and "01" does not.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two octets share a piece: 192 and then 168 give 0xC0A8, and the index moves on after the
        // second and fourth.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. For "1::2" compress
    // is 2 and piece_index 3, so one swap exchanges pieces 2 and 7.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Pieces& pieces) {
  // Find the first longest run of zero pieces, if it is at least two long.
  int compress = -1;
  // Starting at 1 with a strict comparison leaves a lone zero piece uncompressed and keeps the
  // first of two equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // Past the start, the preceding piece has already written one colon, so one more completes
      // the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      // Leading zero digits are dropped but the last digit is kept, so 0x00a0 gives "a0" and a
      // zero piece gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

namespace {

std::optional<std::uint32_t> parse_dotted_quad(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t p = 0;
  while (parts < 4) {
    if (parts > 0) {
      if (p >= text.size() || text[p] != '.') return std::nullopt;
      ++p;
    }
    const std::size_t start = p;
    unsigned octet = 0;
    // Stops after three digits; a fourth one then fails the dot or end-of-text check.
    while (p < text.size() && text[p] >= '0' && text[p] <= '9' && p - start < 3) {
      octet = octet * 10 + static_cast<unsigned>(text[p] - '0');
      ++p;
    }
    if (p == start || octet > 255 || (p - start > 1 && text[start] == '0')) return std::nullopt;
    value = (value << 8) | octet;
    ++parts;
  }
  if (p != text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
  if (auto v4 = parse_dotted_quad(text)) return IpAddress::v4(*v4);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // Text without a colon cannot be IPv6, which also refuses an IPv4 address in brackets.
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  if (auto v6 = parse_ipv6(text)) return IpAddress::v6(*v6);
  return std::nullopt;
}

}  // namespace quolm::http
