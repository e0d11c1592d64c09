#include "percent_encoding.hpp"

#include <array>

namespace quolm::http {
namespace {

using SetTable = std::array<std::uint8_t, 128>;

constexpr std::uint8_t bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set)); }

// One byte per ASCII character: bit n set when the character is in encode set n.
constexpr SetTable make_table() {
  SetTable t{};
  auto add = [&t](char c, std::uint8_t bits) { t[static_cast<unsigned char>(c)] |= bits; };
  const std::uint8_t c0 = bit(EncodeSet::kC0Control);
  const std::uint8_t fragment = bit(EncodeSet::kFragment);
  const std::uint8_t query = bit(EncodeSet::kQuery);
  const std::uint8_t special_query = bit(EncodeSet::kSpecialQuery);
  const std::uint8_t path = bit(EncodeSet::kPath);
  const std::uint8_t userinfo = bit(EncodeSet::kUserinfo);
  const std::uint8_t component = bit(EncodeSet::kComponent);
  // Sets nest: component ⊃ userinfo ⊃ path ⊃ query; special-query ⊃ query; all ⊃ C0 control.
  const std::uint8_t from_component = component;
  const std::uint8_t from_userinfo = from_component | userinfo;
  const std::uint8_t from_path = from_userinfo | path;
  const std::uint8_t from_query = from_path | query | special_query;
  const std::uint8_t all = from_query | fragment | c0;
  for (int c = 0; c < 0x20; ++c) t[c] |= all;
  t[0x7f] |= all;
  add(' ', from_query | fragment);
  add('"', from_query | fragment);
  add('<', from_query | fragment);
  add('>', from_query | fragment);
  add('`', from_path | fragment);
  add('#', from_query);
  add('\'', special_query);
  add('?', from_path);
  add('^', from_path);
  add('{', from_path);
  add('}', from_path);
  add('/', from_userinfo);
  add(':', from_userinfo);
  add(';', from_userinfo);
  add('=', from_userinfo);
  add('@', from_userinfo);
  add('[', from_userinfo);
  add('\\', from_userinfo);
  add(']', from_userinfo);
  add('|', from_userinfo);
  add('$', from_component);
  add('%', from_component);
  add('&', from_component);
  add('+', from_component);
  add(',', from_component);
  return t;
}

constexpr SetTable kTable = make_table();
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c >= 0x80) return true;
  return (kTable[c] & bit(set)) != 0;
}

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
  for (char c : bytes) append_percent_encoded(out, static_cast<unsigned char>(c), set);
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
    if (c == '%' && i + 2 < bytes.size() && is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(bytes[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace quolm::http
