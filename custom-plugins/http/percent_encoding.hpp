#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quolm::http {

// The URL standard's percent-encode sets, and one stricter set. Every byte from 0x80 upwards
// is in every set, so encoding UTF-8 text byte by byte gives the standard's UTF-8 percent-encoding.
enum class EncodeSet : std::uint8_t {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
  kAllButUnreserved,  // everything but ALPHA, DIGIT and "-._~" (RFC 3986's unreserved characters)
};

namespace detail {

using SetTable = std::array<std::uint8_t, 128>;

constexpr std::uint8_t encode_set_bit(EncodeSet set) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(set)); }

// One byte per ASCII character: bit n set when the character is in encode set n.
constexpr SetTable make_encode_set_table() {
  SetTable t{};
  auto add = [&t](char c, std::uint8_t bits) { t[static_cast<unsigned char>(c)] |= bits; };
  const std::uint8_t c0 = encode_set_bit(EncodeSet::kC0Control);
  const std::uint8_t fragment = encode_set_bit(EncodeSet::kFragment);
  const std::uint8_t query = encode_set_bit(EncodeSet::kQuery);
  const std::uint8_t special_query = encode_set_bit(EncodeSet::kSpecialQuery);
  const std::uint8_t path = encode_set_bit(EncodeSet::kPath);
  const std::uint8_t userinfo = encode_set_bit(EncodeSet::kUserinfo);
  const std::uint8_t component = encode_set_bit(EncodeSet::kComponent);
  const std::uint8_t all_but_unreserved = encode_set_bit(EncodeSet::kAllButUnreserved);
  // Sets nest: all-but-unreserved ⊃ component ⊃ userinfo ⊃ path ⊃ query; special-query ⊃ query;
  // all ⊃ C0 control.
  const std::uint8_t from_component = component | all_but_unreserved;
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
  add('!', all_but_unreserved);
  add('\'', all_but_unreserved);
  add('(', all_but_unreserved);
  add(')', all_but_unreserved);
  add('*', all_but_unreserved);
  return t;
}

inline constexpr SetTable kEncodeSetTable = make_encode_set_table();

}  // namespace detail

inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return c >= 0x80 || (detail::kEncodeSetTable[c] & detail::encode_set_bit(set)) != 0;
}

// Appends `c` to `out`, as "%XX" (upper-case hex) when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Percent-decodes bytes: "%" and two hex digits become one byte, anything else is kept.
std::string percent_decode(std::string_view bytes);

bool is_ascii_hex_digit(unsigned char c);
int hex_value(unsigned char c);

}  // namespace quolm::http
