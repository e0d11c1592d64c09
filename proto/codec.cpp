/*
 * Turns request records into Protocol Buffers bytes, and reply bytes back into records. The
 * encoders append keys and values to the caller's buffer and build a nested body aside. Decoding
 * runs from decode_message() into merge_loop(), which reads a key, offers it to the message's
 * field function and skips the entry if that function does not know it. One Reader serves the
 * outer and the nested message and carries the shared position, plus the owned buffer that a long
 * closing text may take over. The first error ends the decode and gathers its (message, field)
 * pairs on the way out.
 */
#include "proto/codec.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

namespace quolm::proto {

// Context is printed in stored order, innermost pair first. A bad mtu inside a config reads
// "failed to decode Protobuf message: GetWireGuardConfigurationResponse.mtu:
// WireGuardConfigurationResponse.config: invalid varint".
std::string DecodeError::text() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : context) {
    out.append(message).append(".").append(field).append(": ");
  }
  out += description;
  return out;
}

namespace {

// ---------------------------------------------------------------- encoding

enum WireType : std::uint8_t {
  // These values are the low three bits of a key and also the index into kWireTypeNames, so the
  // two lists must keep the same order.
  kVarint = 0,
  kSixtyFourBit = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kThirtyTwoBit = 5,
};

// Seven bits a byte, lowest group first, with the top bit set while more follow. 300 is 0x12C: the
// first byte is 0xAC, 300 >> 7 leaves 2, and the output is AC 02. Zero still gives one byte.
void put_varint(std::uint64_t value, Bytes& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// The field number is widened before the shift so that its top bits survive. Field 3 with a
// length-delimited value gives (3 << 3) | 2 = 26, the byte 1A.
void put_key(std::uint32_t field, WireType type, Bytes& out) {
  put_varint((std::uint64_t{field} << 3) | type, out);
}

// Writes an empty text too, as key and zero length. List entries need this, since a dropped entry
// would change the length of the list.
void put_text(std::uint32_t field, std::string_view text, Bytes& out) {
  put_key(field, kLengthDelimited, out);
  put_varint(text.size(), out);
  out.insert(out.end(), text.begin(), text.end());
}

// For single texts, where a missing field and an empty one read back the same, so the empty one
// costs no bytes.
void put_text_if_set(std::uint32_t field, std::string_view text, Bytes& out) {
  if (!text.empty()) put_text(field, text, out);
}

void put_int32(std::uint32_t field, std::int32_t value, Bytes& out) {
  put_key(field, kVarint, out);
  // Negative values are sign-extended to 64 bits (ten bytes on the wire).
  put_varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), out);
}

// Writes false as well as true, so an optional flag set to false stays distinct from one that is
// not set.
void put_bool(std::uint32_t field, bool value, Bytes& out) {
  put_key(field, kVarint, out);
  out.push_back(value ? 1 : 0);
}

// Writes a nested message: its length first, so the body is built aside.
void put_nested(std::uint32_t field, const Bytes& body, Bytes& out) {
  put_key(field, kLengthDelimited, out);
  put_varint(body.size(), out);
  out.insert(out.end(), body.begin(), body.end());
}

// ---------------------------------------------------------------- decoding

constexpr std::array<std::string_view, 6> kWireTypeNames = {
    "Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit"};

// Budget of nested skips for entries of the outer message; a nested message
// starts with one less.
constexpr int kRecursionLimit = 100;

// Starts an error with no context; with_context() adds the pairs as the error travels outwards.
DecodeError fail(std::string description) { return DecodeError{std::move(description), {}}; }

// Appending at each level is what puts the innermost pair first. The pair stores views, not
// copies, so both names must outlive the error; the callers pass string literals.
DecodeError in_field(DecodeError error, std::string_view message, std::string_view field) {
  error.context.emplace_back(message, field);
  return error;
}

bool is_utf8(std::span<const std::uint8_t> s);

// Reads from one whole message; nested messages share the reader and check
// their own end after each entry.
class Reader {
 public:
  // `owner`, when given, holds `bytes` and may be taken by take_utf8_tail().
  explicit Reader(std::span<const std::uint8_t> bytes, std::string* owner = nullptr) : data_(bytes), owner_(owner) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }

  // Reads at most ten bytes and refuses input that ends inside the number. The bytes AC 02 give
  // 0x2C | (2 << 7) = 300.
  tl::expected<std::uint64_t, DecodeError> varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= data_.size()) return tl::unexpected(fail("invalid varint"));
      const std::uint8_t byte = data_[pos_++];
      // Nine bytes fill bits 0 to 62, so the tenth has room for bit 63 alone. Any value above 1
      // would overflow or ask for an eleventh byte.
      if (i == 9 && byte > 1) return tl::unexpected(fail("invalid varint"));
      value |= std::uint64_t{static_cast<std::uint8_t>(byte & 0x7F)} << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return tl::unexpected(fail("invalid varint"));
  }

  tl::expected<void, DecodeError> skip(std::uint64_t n) {
    // Compares with what is left instead of adding n to the position, because a huge n from the
    // wire could wrap the sum. Past this test n also fits in size_t.
    if (n > remaining()) return tl::unexpected(fail("buffer underflow"));
    pos_ += static_cast<std::size_t>(n);
    return {};
  }

  // The result is a view into the message and copies nothing. It must be used before
  // take_utf8_tail() moves the buffer away.
  tl::expected<std::span<const std::uint8_t>, DecodeError> length_delimited() {
    auto len = varint();
    if (!len) return tl::unexpected(len.error());
    if (*len > remaining()) return tl::unexpected(fail("buffer underflow"));
    auto out = data_.subspan(pos_, static_cast<std::size_t>(*len));
    pos_ += static_cast<std::size_t>(*len);
    return out;
  }

  // Whether take_utf8_tail() may take `field`: a long text that ends the message and is most of
  // it. Nothing is read after the end, so the taken bytes are never looked at again.
  bool can_take_tail(std::span<const std::uint8_t> field) const {
    constexpr std::size_t kLongText = 64 * 1024;
    // The second size test keeps a string from holding on to a buffer far larger than its text. In
    // a 300 KiB message a 100 KiB text is copied, while one of 150 KiB may take the buffer.
    if (!owner_ || field.size() < kLongText || field.size() * 2 < data_.size()) return false;
    return field.data() + field.size() == data_.data() + data_.size() && pos_ == data_.size();
  }

  // Moves the owner's buffer into `out` as the text `field`, which can_take_tail(). The text moves
  // to the buffer's start a block at a time, each block checked as UTF-8 just before it moves, so
  // that a long text crosses the memory bus once instead of twice. False if it is not UTF-8.
  bool take_utf8_tail(std::span<const std::uint8_t> field, std::string& out) {
    constexpr std::size_t kBlock = 32 * 1024;
    // The offset is worked out before the move, since data_ must not be used to reach the bytes
    // afterwards. From here on the text is addressed through `out`.
    std::size_t from = static_cast<std::size_t>(field.data() - data_.data());
    out = std::move(*owner_);
    owner_ = nullptr;
    const std::size_t end = out.size();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
    std::size_t to = 0;
    while (from < end) {
      std::size_t stop = std::min(from + kBlock, end);
      // A block ends where a character starts: no valid character has more than three
      // continuation bytes, and a block that still ends inside one is refused by the next.
      for (int back = 0; back < 3 && stop < end && (bytes[stop] & 0xC0) == 0x80; ++back) --stop;
      // The check comes before the move because the ranges may overlap and the move can overwrite
      // the block's old place. `to` stays below `from`, so a move does not touch bytes still to be
      // checked. On failure `out` holds a half-moved buffer and the owner's is gone, so the decode
      // must end with an error.
      if (!is_utf8({bytes + from, stop - from})) return false;
      std::memmove(out.data() + to, out.data() + from, stop - from);
      to += stop - from;
      from = stop;
    }
    // Cuts off the leftover bytes behind the moved text; up to here `out` still has the length of
    // the whole message.
    out.resize(to);
    return true;
  }

 private:
  // After a tail has been taken, the size of this view still serves the end tests, but its bytes
  // must not be read.
  std::span<const std::uint8_t> data_;
  // Null when the bytes are merely borrowed, and again once the buffer is taken, so it cannot be
  // taken twice.
  std::string* owner_ = nullptr;
  // Does not pass the end of data_: each advance is checked first, which keeps remaining() from
  // wrapping below zero.
  std::size_t pos_ = 0;
};

// As made by read_key(): field is not zero and wire_type is 0 to 5.
struct Key {
  std::uint32_t field;
  std::uint8_t wire_type;
};

// Splits one varint into field number and wire type: 0x1A is 26, so the type is 26 & 7 = 2 and the
// field 26 >> 3 = 3. Refusing types 6 and 7 here lets check_wire_type() index its name table
// without a test of its own.
tl::expected<Key, DecodeError> read_key(Reader& r) {
  auto key = r.varint();
  if (!key) return tl::unexpected(key.error());
  if (*key > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(fail("invalid key value: " + std::to_string(*key)));
  }
  const auto wire_type = static_cast<std::uint8_t>(*key & 7);
  if (wire_type > kThirtyTwoBit) {
    return tl::unexpected(fail("invalid wire type value: " + std::to_string(wire_type)));
  }
  const auto field = static_cast<std::uint32_t>(*key >> 3);
  if (field == 0) return tl::unexpected(fail("invalid tag value: 0"));
  return Key{field, wire_type};
}

// Passes over the value of an entry whose key has been read. The budget bounds the recursion that
// nested groups cause: starting from 100, a hundred groups may be open inside one another, and an
// entry inside the hundredth is refused.
tl::expected<void, DecodeError> skip_field(Reader& r, Key key, int budget) {
  if (budget <= 0) return tl::unexpected(fail("recursion limit reached"));
  switch (key.wire_type) {
    case kVarint: {
      auto v = r.varint();
      if (!v) return tl::unexpected(v.error());
      return {};
    }
    case kSixtyFourBit:
      return r.skip(8);
    case kThirtyTwoBit:
      return r.skip(4);
    case kLengthDelimited: {
      auto len = r.varint();
      if (!len) return tl::unexpected(len.error());
      return r.skip(*len);
    }
    case kStartGroup:
      for (;;) {
        auto inner = read_key(r);
        if (!inner) return tl::unexpected(inner.error());
        // The end key is handled before the recursive call, so closing a group costs no budget.
        // Its number must match the group being closed, or the nesting is broken.
        if (inner->wire_type == kEndGroup) {
          if (inner->field != key.field) return tl::unexpected(fail("unexpected end group tag"));
          return {};
        }
        auto skipped = skip_field(r, *inner, budget - 1);
        if (!skipped) return skipped;
      }
    default:  // kEndGroup without an open group
      return tl::unexpected(fail("unexpected end group tag"));
  }
}

// Guards the field readers, which would otherwise read a value in the wrong shape and lose their
// place. A number sent for a text gives "invalid wire type: Varint (expected LengthDelimited)".
tl::expected<void, DecodeError> check_wire_type(Key key, WireType want) {
  if (key.wire_type == want) return {};
  std::string text = "invalid wire type: ";
  text.append(kWireTypeNames[key.wire_type]).append(" (expected ");
  text.append(kWireTypeNames[want]).append(")");
  return tl::unexpected(fail(std::move(text)));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::span<const std::uint8_t> s) {
  // The top bit of each byte, which ASCII leaves clear. The mask is the same in every byte, so the
  // test does not depend on byte order.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  while (i < s.size()) {
    // Long texts (keys, configurations) are mostly ASCII: 32 bytes at a time, one test for all.
    while (s.size() - i >= 32) {
      std::uint64_t words[4];
      // memcpy, since the text may start at an address that is not aligned for 64-bit words.
      std::memcpy(words, s.data() + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
      i += 32;
    }
    // Reached with fewer than 32 bytes left or with a non-ASCII byte near. A clean word of eight
    // is still passed at once, and otherwise one character is decoded below before the fast paths
    // are tried again.
    if (s.size() - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    if (i == s.size()) break;
    // The lead byte sets how many bytes follow, its own payload bits and the smallest code point
    // allowed for that length. C3 A9 gives cp = 3, then (3 << 6) | 0x29 = 0xE9, which is above the
    // minimum 0x80.
    const std::uint8_t c = s[i];
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1Fu, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0Fu, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07u, min = 0x10000;
    } else {
      // A continuation byte in lead position, or a lead of F8 and up. This is also how
      // take_utf8_tail() notices a character cut by a block's end.
      return false;
    }
    // The character needs extra + 1 bytes, so a text that ends inside one is refused before the
    // bytes are read.
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const std::uint8_t cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // C0 80 decodes to 0, below its minimum 0x80, and is refused as overlong. ED A0 80 decodes to
    // 0xD800, a surrogate.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Field readers. Each returns the bare description; the caller adds context.
tl::expected<void, DecodeError> read_bool(Reader& r, Key key, bool& out) {
  if (auto ok = check_wire_type(key, kVarint); !ok) return ok;
  auto v = r.varint();
  if (!v) return tl::unexpected(v.error());
  // Any nonzero number counts as true, not just 1.
  out = *v != 0;
  return {};
}

tl::expected<void, DecodeError> read_uint64(Reader& r, Key key, std::uint64_t& out) {
  if (auto ok = check_wire_type(key, kVarint); !ok) return ok;
  auto v = r.varint();
  if (!v) return tl::unexpected(v.error());
  out = *v;
  return {};
}

tl::expected<void, DecodeError> read_int32(Reader& r, Key key, std::int32_t& out) {
  if (auto ok = check_wire_type(key, kVarint); !ok) return ok;
  auto v = r.varint();
  if (!v) return tl::unexpected(v.error());
  // Keeps the low 32 bits, which undoes the sign extension of put_int32(): -1 arrives as 64 one
  // bits and becomes 0xFFFFFFFF, then -1.
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
  return {};
}

// Both paths check UTF-8 and replace what `out` held. A closing text that fails the check while
// being taken falls through to the same error as a copied one.
tl::expected<void, DecodeError> read_text(Reader& r, Key key, std::string& out) {
  if (auto ok = check_wire_type(key, kLengthDelimited); !ok) return ok;
  auto bytes = r.length_delimited();
  if (!bytes) return tl::unexpected(bytes.error());
  if (r.can_take_tail(*bytes)) {
    if (r.take_utf8_tail(*bytes, out)) return {};
  } else if (is_utf8(*bytes)) {
    out.assign(bytes->begin(), bytes->end());
    return {};
  }
  return tl::unexpected(fail("invalid string value: data is not UTF-8 encoded"));
}

// Reads into a fresh value, so `out` is set only on success and a present zero, false or empty
// text stays distinct from an absent field. A repeated entry replaces the earlier one.
template <class T, class F>
tl::expected<void, DecodeError> read_optional(Reader& r, Key key, std::optional<T>& out, F read) {
  T value{};
  if (auto ok = read(r, key, value); !ok) return ok;
  out = std::move(value);
  return {};
}

// Appends in wire order, one entry per call, empty texts included.
tl::expected<void, DecodeError> read_repeated_text(Reader& r, Key key, std::vector<std::string>& out) {
  std::string value;
  if (auto ok = read_text(r, key, value); !ok) return ok;
  out.push_back(std::move(value));
  return {};
}

// Reads entries up to `end`; `field_fn(reader, key)` returns nullopt for an
// unknown field, else the field's result (already carrying its context).
template <class FieldFn>
tl::expected<void, DecodeError> merge_loop(Reader& r, std::size_t end, int budget, FieldFn field_fn) {
  // An empty range succeeds at once and leaves the record as it was, since a message may omit its
  // fields.
  while (r.pos() < end) {
    auto key = read_key(r);
    if (!key) return tl::unexpected(key.error());
    // The field function must leave the reader alone when it returns nullopt, because skip_field()
    // starts right behind the key.
    std::optional<tl::expected<void, DecodeError>> known = field_fn(r, *key, budget);
    if (known) {
      if (!*known) return *known;
    } else if (auto skipped = skip_field(r, *key, budget); !skipped) {
      return skipped;
    }
    // The reader is bounded by the whole message, not by a nested one, so an entry can run past
    // its parent's end. With a nested length of 2, the key 08 followed by AC 02 ends at 3 and is
    // refused here.
    if (r.pos() > end) return tl::unexpected(fail("delimited length exceeded"));
  }
  return {};
}

using FieldResult = std::optional<tl::expected<void, DecodeError>>;

// Success comes back as an engaged optional, which merge_loop() tells apart from nullopt for an
// unknown field. The names are added on failure alone.
template <class F>
FieldResult with_context(std::string_view message, std::string_view field, F&& read) {
  auto result = read();
  if (!result) return tl::unexpected(in_field(std::move(result.error()), message, field));
  return result;
}

// The case numbers are the wire format and must match the sender's. Absent plain fields keep their
// initial value, while absent optional ones stay empty.
FieldResult response_field(Response& m, Reader& r, Key key) {
  constexpr std::string_view kMsg = "Response";
  switch (key.field) {
    case 1: return with_context(kMsg, "status", [&] { return read_bool(r, key, m.status); });
    case 2: return with_context(kMsg, "message", [&] { return read_optional(r, key, m.message, read_text); });
    case 3: return with_context(kMsg, "heartbeat", [&] { return read_bool(r, key, m.heartbeat); });
    case 4: return with_context(kMsg, "kill_switch", [&] { return read_optional(r, key, m.kill_switch, read_bool); });
    default: return std::nullopt;
  }
}

FieldResult tunnel_stats_field(TunnelStats& m, Reader& r, Key key) {
  constexpr std::string_view kMsg = "TunnelStats";
  switch (key.field) {
    case 1: return with_context(kMsg, "connected", [&] { return read_bool(r, key, m.connected); });
    case 2:
      return with_context(kMsg, "last_handshake_age_seconds",
                          [&] { return read_uint64(r, key, m.last_handshake_age_seconds); });
    case 3: return with_context(kMsg, "has_handshake", [&] { return read_bool(r, key, m.has_handshake); });
    case 4: return with_context(kMsg, "rx_bytes", [&] { return read_uint64(r, key, m.rx_bytes); });
    case 5: return with_context(kMsg, "tx_bytes", [&] { return read_uint64(r, key, m.tx_bytes); });
    case 6: return with_context(kMsg, "endpoint", [&] { return read_optional(r, key, m.endpoint, read_text); });
    case 7:
      return with_context(kMsg, "peer_public_key",
                          [&] { return read_optional(r, key, m.peer_public_key, read_text); });
    default: return std::nullopt;
  }
}

FieldResult initial_state_field(WireGuardInitialState& m, Reader& r, Key key) {
  constexpr std::string_view kMsg = "WireGuardInitialState";
  switch (key.field) {
    case 1: return with_context(kMsg, "kill_switch", [&] { return read_bool(r, key, m.kill_switch); });
    case 2:
      return with_context(kMsg, "auto_restart", [&] { return read_optional(r, key, m.auto_restart, read_bool); });
    default: return std::nullopt;
  }
}

// These numbers are the reply's own: listen_port is 3 here but 2 in the request that encode()
// writes, so the two tables cannot be shared.
FieldResult get_configuration_field(GetWireGuardConfigurationResponse& m, Reader& r, Key key) {
  constexpr std::string_view kMsg = "GetWireGuardConfigurationResponse";
  switch (key.field) {
    case 1: return with_context(kMsg, "public_key", [&] { return read_text(r, key, m.public_key); });
    case 2: return with_context(kMsg, "dns", [&] { return read_repeated_text(r, key, m.dns); });
    case 3:
      return with_context(kMsg, "listen_port", [&] { return read_optional(r, key, m.listen_port, read_int32); });
    case 4:
      return with_context(kMsg, "persistent_keepalive",
                          [&] { return read_optional(r, key, m.persistent_keepalive, read_int32); });
    case 5: return with_context(kMsg, "mtu", [&] { return read_optional(r, key, m.mtu, read_int32); });
    case 6:
      return with_context(kMsg, "endpoint_port",
                          [&] { return read_optional(r, key, m.endpoint_port, read_int32); });
    case 7: return with_context(kMsg, "allow_lan", [&] { return read_bool(r, key, m.allow_lan); });
    default: return std::nullopt;
  }
}

// Reads the length alone and lets merge_loop() read the entries in place through the shared
// reader. A zero length still creates the record, so an empty config differs from none.
tl::expected<void, DecodeError> read_config(Reader& r, Key key, int budget,
                                            std::optional<GetWireGuardConfigurationResponse>& out) {
  if (auto ok = check_wire_type(key, kLengthDelimited); !ok) return ok;
  if (budget <= 0) return tl::unexpected(fail("recursion limit reached"));
  auto len = r.varint();
  if (!len) return tl::unexpected(len.error());
  // Must come before `end` is computed: with the length bounded by the bytes left, the sum below
  // cannot overflow.
  if (*len > r.remaining()) return tl::unexpected(fail("buffer underflow"));
  // A later occurrence merges into the record made by the first.
  if (!out) out.emplace();
  // On a second occurrence dns entries are appended to those already there, and single fields are
  // replaced by the later value.
  auto& config = *out;
  const std::size_t end = r.pos() + static_cast<std::size_t>(*len);
  return merge_loop(r, end, budget - 1,
                    [&](Reader& rr, Key k, int) { return get_configuration_field(config, rr, k); });
}

FieldResult configuration_response_field(WireGuardConfigurationResponse& m, Reader& r, Key key, int budget) {
  if (key.field != 1) return std::nullopt;
  return with_context("WireGuardConfigurationResponse", "config",
                      [&] { return read_config(r, key, budget, m.config); });
}

// Overloads picked by record type, so that decode_message() can be one template. A new reply type
// needs its own here, next to a decode() specialization and a decode_owned() instantiation.
FieldResult message_field(Response& m, Reader& r, Key key, int) { return response_field(m, r, key); }
FieldResult message_field(TunnelStats& m, Reader& r, Key key, int) { return tunnel_stats_field(m, r, key); }
FieldResult message_field(WireGuardInitialState& m, Reader& r, Key key, int) { return initial_state_field(m, r, key); }
FieldResult message_field(WireGuardConfigurationResponse& m, Reader& r, Key key, int budget) {
  return configuration_response_field(m, r, key, budget);
}

template <class T>
Decoded<T> decode_message(std::span<const std::uint8_t> bytes, std::string* owner = nullptr) {
  T message{};
  Reader r(bytes, owner);
  auto ok = merge_loop(r, bytes.size(), kRecursionLimit,
                       [&](Reader& rr, Key k, int budget) { return message_field(message, rr, k, budget); });
  // The half-filled record is dropped here, so callers get a complete record or the error.
  if (!ok) return tl::unexpected(std::move(ok.error()));
  return message;
}

}  // namespace

// A message without fields is zero bytes long, so there is nothing to append.
void encode(const Empty&, Bytes&) {}

// False is left out, as an absent flag reads as false; true gives the bytes 08 01.
void encode(const Toggle& msg, Bytes& out) {
  if (msg.enabled) put_bool(1, true, out);
}

void encode(const WireGuardConfiguration& msg, Bytes& out) {
  put_text_if_set(1, msg.endpoint, out);
  for (const auto& address : msg.addresses) put_text(2, address, out);
  // A keypair that is present is written even if both keys are empty, as 1A 00, so the receiver
  // can tell it from none. The location below follows the same rule.
  if (msg.keypair) {
    Bytes body;
    put_text_if_set(1, msg.keypair->public_key, body);
    put_text_if_set(2, msg.keypair->private_key, body);
    put_nested(3, body, out);
  }
  for (const auto& server : msg.dns) put_text(4, server, out);
  if (msg.location) {
    Bytes body;
    put_text_if_set(1, msg.location->name, body);
    put_text_if_set(2, msg.location->location, body);
    put_nested(5, body, out);
  }
}

// No config gives no bytes, while a config with nothing set gives 0A 00. Inside it the numbers are
// written whenever they are set, so an explicit 0 is sent and not mistaken for unset.
void encode(const OptionalConfigurationRequest& msg, Bytes& out) {
  if (!msg.config) return;
  const auto& c = *msg.config;
  Bytes body;
  for (const auto& server : c.dns) put_text(1, server, body);
  if (c.listen_port) put_int32(2, *c.listen_port, body);
  if (c.persistent_keepalive) put_int32(3, *c.persistent_keepalive, body);
  if (c.mtu) put_int32(4, *c.mtu, body);
  if (c.endpoint_port) put_int32(5, *c.endpoint_port, body);
  // Field 7 directly after 5: number 6 is not written here.
  if (c.allow_lan) put_bool(7, *c.allow_lan, body);
  put_nested(1, body, out);
}

void encode(const UpdateConfigPrivateKeyRequest& msg, Bytes& out) {
  put_text_if_set(1, msg.private_key, out);
  put_text_if_set(2, msg.ipv4, out);
  put_text_if_set(3, msg.ipv6, out);
}

// The decode() forms borrow the bytes and pass no owner, so texts are copied and the input stays
// unchanged.
template <>
Decoded<Response> decode<Response>(std::span<const std::uint8_t> bytes) {
  return decode_message<Response>(bytes);
}

template <>
Decoded<TunnelStats> decode<TunnelStats>(std::span<const std::uint8_t> bytes) {
  return decode_message<TunnelStats>(bytes);
}

template <>
Decoded<WireGuardInitialState> decode<WireGuardInitialState>(std::span<const std::uint8_t> bytes) {
  return decode_message<WireGuardInitialState>(bytes);
}

template <>
Decoded<WireGuardConfigurationResponse> decode<WireGuardConfigurationResponse>(
    std::span<const std::uint8_t> bytes) {
  return decode_message<WireGuardConfigurationResponse>(bytes);
}

// The view is made before anything is moved, and the string must stay alive for the whole call.
// Afterwards the caller must treat it as given up: it is emptied or left as it was, depending on
// the last field.
template <class T>
Decoded<T> decode_owned(std::string&& message) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  return decode_message<T>(bytes, &message);
}

// The template body is visible in this file alone, so each reply type must be instantiated here
// for other files to link.
template Decoded<Response> decode_owned<Response>(std::string&&);
template Decoded<TunnelStats> decode_owned<TunnelStats>(std::string&&);
template Decoded<WireGuardInitialState> decode_owned<WireGuardInitialState>(std::string&&);
template Decoded<WireGuardConfigurationResponse> decode_owned<WireGuardConfigurationResponse>(std::string&&);

}  // namespace quolm::proto
