/*
 * Checks the protobuf codec down to single bytes. Encoded requests are compared with hand-written
 * bytes and with libprotobuf's output; decoded replies with expected records, exact error texts
 * and libprotobuf's own verdict on a text. decode_owned, which takes the message as a string it
 * may reuse, is held to the same results as decode. Small builders put keys, lengths and groups
 * together by hand, so a malformed message is as easy to make as a good one.
 */
#include "proto/codec.hpp"

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "wireguard.pb.h"

namespace quolm::proto {
namespace {

// Takes ints so that a list can mix values such as 0xFF with characters such as 'k' without a cast
// at each one.
Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

Bytes from_string(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Starts from an empty vector each time, so the result holds this message's bytes and nothing
// else.
template <class T>
Bytes encoded(const T& msg) {
  Bytes out;
  encode(msg, out);
  return out;
}

TEST(Encode, RequestTable) {
  WireGuardConfiguration empty_nested;
  // The key pair is present although both its texts are empty, which must differ from having no
  // key pair.
  empty_nested.keypair = KeyPair{};
  OptionalConfigurationRequest mtu_zero{OptionalConfiguration{}};
  mtu_zero.config->mtu = 0;
  // Explicit false and 0 count as present in this message, unlike the plain bool of Toggle.
  mtu_zero.config->allow_lan = false;
  OptionalConfigurationRequest negative{OptionalConfiguration{}};
  negative.config->listen_port = -1;
  WireGuardConfiguration empty_elements;
  // One empty element per list: elements of a repeated field are written even when empty, or the
  // list would lose its length.
  empty_elements.addresses = {""};
  empty_elements.dns = {""};

  struct Case {
    const char* name;
    Bytes got;
    Bytes want;
  };
  // A key byte is the field number times 8 plus the wire type: 0x08 is field 1 as a varint, 0x1A
  // is field 3 with a length. Plain fields at their default are left out, while a present nested
  // message is written even with length 0. An int32 of -1 is widened to 64 bits first, which takes
  // nine bytes of 0xFF and a final 0x01; with its key that makes 11 bytes, hence the config length
  // 0x0B.
  const Case cases[] = {
      {"empty", encoded(Empty{}), {}},
      {"toggle off", encoded(Toggle{false}), {}},
      {"toggle on", encoded(Toggle{true}), bytes({0x08, 0x01})},
      {"keypair present, texts empty", encoded(empty_nested), bytes({0x1A, 0x00})},
      {"no keypair, no location", encoded(WireGuardConfiguration{}), {}},
      {"empty list elements", encoded(empty_elements), bytes({0x12, 0x00, 0x22, 0x00})},
      {"mtu 0 and allow_lan false present", encoded(mtu_zero), bytes({0x0A, 0x04, 0x20, 0x00, 0x38, 0x00})},
      {"negative listen_port takes ten bytes",
       encoded(negative),
       bytes({0x0A, 0x0B, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"config present, all absent", encoded(OptionalConfigurationRequest{OptionalConfiguration{}}),
       bytes({0x0A, 0x00})},
      {"config absent", encoded(OptionalConfigurationRequest{}), {}},
      {"update key, all empty", encoded(UpdateConfigPrivateKeyRequest{}), {}},
      {"update key", encoded(UpdateConfigPrivateKeyRequest{"k", "4", "6"}),
       bytes({0x0A, 0x01, 'k', 0x12, 0x01, '4', 0x1A, 0x01, '6'})},
  };
  // The trace names the row, and EXPECT lets the later rows run after a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// libprotobuf writes the same bytes for fully populated requests.
TEST(Encode, MatchesLibprotobuf) {
  WireGuardConfiguration cfg;
  cfg.endpoint = "198.51.100.7:51820";
  cfg.addresses = {"10.0.0.2/32", "fd00::2/128"};
  cfg.keypair = KeyPair{"pub", "priv"};
  // The 200-character text needs a two-byte length, 0xC8 0x01, since one varint byte holds only
  // values up to 127.
  cfg.dns = {"10.0.0.1", std::string(200, 'x')};
  cfg.location = LocationInfo{"Sweden", "Stockholm"};

  // Filled field by field with the same values. The whole byte strings are compared, so the order
  // of the fields has to match as well as their contents.
  wireguard::WireGuardConfiguration ref;
  ref.set_endpoint(cfg.endpoint);
  for (const auto& a : cfg.addresses) ref.add_addresses(a);
  ref.mutable_keypair()->set_public_key("pub");
  ref.mutable_keypair()->set_private_key("priv");
  for (const auto& d : cfg.dns) ref.add_dns(d);
  ref.mutable_location()->set_name("Sweden");
  ref.mutable_location()->set_location("Stockholm");
  EXPECT_EQ(encoded(cfg), from_string(ref.SerializeAsString()));

  OptionalConfigurationRequest opt{OptionalConfiguration{}};
  opt.config->dns = {"1.1.1.1"};
  opt.config->listen_port = 51820;
  // The negative value takes the ten-byte varint form; the port below is the largest int32, which
  // takes five bytes.
  opt.config->persistent_keepalive = -25;
  opt.config->mtu = 1420;
  opt.config->endpoint_port = 2147483647;
  opt.config->allow_lan = true;
  wireguard::OptionalConfigurationRequest ref_opt;
  auto* c = ref_opt.mutable_config();
  c->add_dns("1.1.1.1");
  c->set_listen_port(51820);
  c->set_persistent_keepalive(-25);
  c->set_mtu(1420);
  c->set_endpoint_port(2147483647);
  c->set_allow_lan(true);
  EXPECT_EQ(encoded(opt), from_string(ref_opt.SerializeAsString()));
}

TEST(Decode, ZeroBytesGiveDefaults) {
  EXPECT_EQ(decode<Response>({}).value(), Response{});
  EXPECT_EQ(decode<TunnelStats>({}).value(), TunnelStats{});
  EXPECT_EQ(decode<WireGuardInitialState>({}).value(), WireGuardInitialState{});
  // A nested message that wasn't sent must read as absent, not as present with default fields.
  EXPECT_FALSE(decode<WireGuardConfigurationResponse>({}).value().config.has_value());
}

// In the first message the keys are out of order: field 3 (0x18) comes last, after field 4 and the
// unknown field 5. A reader must accept any order.
TEST(Decode, ValuesAndPresence) {
  // kill_switch present and false; bool as varint 2; unknown field 5 skipped.
  auto r = decode<Response>(bytes({0x08, 0x02, 0x12, 0x00, 0x20, 0x00, 0x28, 0x07, 0x18, 0x01})).value();
  EXPECT_TRUE(r.status);
  // Sent with length 0, so the text is present and empty instead of absent.
  EXPECT_EQ(r.message, std::string());
  EXPECT_TRUE(r.heartbeat);
  EXPECT_EQ(r.kill_switch, false);

  // int32 keeps the low 32 bits: 0x1_0000_0005 reads as 5.
  auto w = decode<WireGuardConfigurationResponse>(
               bytes({0x0A, 0x08, 0x28, 0x85, 0x80, 0x80, 0x80, 0x10, 0x38, 0x01}))
               .value()
               .config.value();
  // The five bytes 85 80 80 80 10 give 5 plus 0x10 shifted left by 28, which is 2^32; dropping the
  // upper half leaves 5.
  EXPECT_EQ(w.mtu, 5);

  // Two config entries merge, lists extended.
  auto merged = decode<WireGuardConfigurationResponse>(
                    bytes({0x0A, 0x03, 0x12, 0x01, 'a', 0x0A, 0x05, 0x12, 0x01, 'b', 0x38, 0x01}))
                    .value()
                    .config.value();
  // The second entry carries its own list and a flag. Replacing the first entry instead of merging
  // would lose "a".
  EXPECT_EQ(merged.dns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(merged.allow_lan);

  // Repeated scalar: the last value wins.
  auto stats = decode<TunnelStats>(bytes({0x20, 0x01, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0x01}))
                   .value();
  // Field 4 was sent as 1 and then as the largest value, so keeping the first would give 1.
  EXPECT_EQ(stats.rx_bytes, UINT64_MAX);
}

// Replies written by libprotobuf read back the same.
TEST(Decode, MatchesLibprotobuf) {
  wireguard::TunnelStats ref;
  ref.set_connected(true);
  // Larger than 32 bits can hold, so a narrowed read would show.
  ref.set_last_handshake_age_seconds(12345678901ULL);
  ref.set_has_handshake(true);
  ref.set_rx_bytes(UINT64_MAX);
  ref.set_tx_bytes(1);
  ref.set_endpoint("198.51.100.7:51820");
  ref.set_peer_public_key("K\xC3\xA9y");
  auto s = decode<TunnelStats>(from_string(ref.SerializeAsString())).value();
  EXPECT_EQ(s, (TunnelStats{true, 12345678901ULL, true, UINT64_MAX, 1, "198.51.100.7:51820", "K\xC3\xA9y"}));

  wireguard::WireGuardConfigurationResponse cref;
  auto* c = cref.mutable_config();
  c->set_public_key("pk");
  c->add_dns("a");
  // An empty element must survive as an element: the list has two entries.
  c->add_dns("");
  c->set_listen_port(-7);
  c->set_mtu(0);
  c->set_allow_lan(true);
  auto got = decode<WireGuardConfigurationResponse>(from_string(cref.SerializeAsString())).value();
  GetWireGuardConfigurationResponse want;
  want.public_key = "pk";
  want.dns = {"a", ""};
  want.listen_port = -7;
  want.mtu = 0;
  want.allow_lan = true;
  // Compares an optional with a plain value, so an absent config fails here too.
  EXPECT_EQ(got.config, want);

  wireguard::WireGuardInitialState iref;
  iref.set_auto_restart(false);
  EXPECT_EQ(decode<WireGuardInitialState>(from_string(iref.SerializeAsString())).value(),
            (WireGuardInitialState{false, false}));
}

// Groups of field 9, unknown to every reply.
Bytes nested_groups(int depth, Bytes inner = {}) {
  // 0x4B is 9 * 8 + 3, a group's start, and 0x4C is 9 * 8 + 4, its end. Depth 2 gives 4B 4B, the
  // inner bytes, then 4C 4C.
  Bytes out;
  for (int i = 0; i < depth; ++i) out.push_back(0x4B);
  out.insert(out.end(), inner.begin(), inner.end());
  for (int i = 0; i < depth; ++i) out.push_back(0x4C);
  return out;
}

// Wraps the body as field 1 with its length as a varint, seven bits per byte, lowest first, the
// high bit set while more follow. A hundred nested groups make a body of 200 bytes, so the length
// is C8 01.
Bytes in_config(const Bytes& body) {
  Bytes out{0x0A};
  std::uint64_t n = body.size();
  while (n >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Field 1 (a config's public key) holding `text`.
Bytes key_field(const std::string& text) {
  Bytes out{0x0A};
  // Writes at least one length byte, so an empty text gets length 0. A text of 300 KiB, 307200
  // bytes, gets 80 E0 12.
  for (std::uint64_t n = text.size();; n >>= 7) {
    out.push_back(static_cast<std::uint8_t>(n < 0x80 ? n : (n | 0x80)));
    if (n < 0x80) break;
  }
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Gives a fixed marker for a message that decodes, so accepted and refused inputs can share one
// table of texts.
template <class T>
std::string error_of(const Bytes& b) {
  auto r = decode<T>(b);
  if (r) return "<decoded>";
  return r.error().text();
}

TEST(Decode, ErrorTexts) {
  const std::string p = "failed to decode Protobuf message: ";
  // Names the field at fault. For a fault in a field inside the config, the inner field's name
  // comes before this one, so the text runs from the innermost field outwards.
  const std::string cfg = "WireGuardConfigurationResponse.config: ";
  // Two length faults are told apart. In 0A 03 38 the config claims three bytes and the message
  // has one left: underflow. In 0A 02 0A 02 'a' 'b' the bytes exist, but the config ends after its
  // second byte, so the inner text would run past the config: length exceeded.
  struct Case {
    const char* name;
    // Built while the table is filled, so every decode has run before the first comparison.
    std::string got;
    std::string want;
  };
  // Keys must fit 32 bits: 80 80 80 80 10 is 2^32 and is refused, while F8 FF FF FF 0F is the
  // highest field number as a varint and is skipped. A varint's first nine bytes carry 63 bits, so
  // its tenth may add only one more and a 2 there is invalid. Unknown groups may nest 100 deep; an
  // entry inside the 100th needs one level more and fails. The config itself takes a level, which
  // leaves 99 groups inside it.
  const Case cases[] = {
      {"tag 0", error_of<Response>(bytes({0x00})), p + "invalid tag value: 0"},
      {"wire type 6", error_of<Response>(bytes({0x0E})), p + "invalid wire type value: 6"},
      {"wire type 7", error_of<Response>(bytes({0x0F})), p + "invalid wire type value: 7"},
      {"key above u32",
       error_of<Response>(bytes({0x80, 0x80, 0x80, 0x80, 0x10})), p + "invalid key value: 4294967296"},
      {"key at u32 max is a key",
       error_of<Response>(bytes({0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x00})), "<decoded>"},
      {"bad utf-8", error_of<Response>(bytes({0x12, 0x01, 0xFF})),
       p + "Response.message: invalid string value: data is not UTF-8 encoded"},
      {"surrogate is not utf-8", error_of<TunnelStats>(bytes({0x32, 0x03, 0xED, 0xA0, 0x80})),
       p + "TunnelStats.endpoint: invalid string value: data is not UTF-8 encoded"},
      // Long texts are checked eight ASCII bytes at a time: a fault just past, inside and
      // across such a word, and a valid text mixing both.
      {"bad byte after eight ascii",
       error_of<Response>(bytes({0x12, 0x09, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFF})),
       p + "Response.message: invalid string value: data is not UTF-8 encoded"},
      {"bad byte inside a word",
       error_of<Response>(bytes({0x12, 0x0A, 'a', 'b', 'c', 0xC0, 0x80, 'f', 'g', 'h', 'i', 'j'})),
       p + "Response.message: invalid string value: data is not UTF-8 encoded"},
      {"sequence cut at a word's end",
       error_of<Response>(bytes({0x12, 0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xE2, 0x82, 'x'})),
       p + "Response.message: invalid string value: data is not UTF-8 encoded"},
      {"long mixed text", error_of<Response>(bytes({0x12, 0x0D, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xE2, 0x82, 0xAC,
                                                    'h', 'i', 'j'})),
       "<decoded>"},
      {"string short", error_of<Response>(bytes({0x12, 0x05, 'a'})), p + "Response.message: buffer underflow"},
      {"wrong wire type", error_of<Response>(bytes({0x0A, 0x00})),
       p + "Response.status: invalid wire type: LengthDelimited (expected Varint)"},
      {"end group on known field", error_of<WireGuardInitialState>(bytes({0x0C})),
       p + "WireGuardInitialState.kill_switch: invalid wire type: EndGroup (expected Varint)"},
      {"varint cut off", error_of<TunnelStats>(bytes({0x10, 0x80})),
       p + "TunnelStats.last_handshake_age_seconds: invalid varint"},
      {"varint eleven bytes",
       error_of<TunnelStats>(bytes({0x20, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})),
       p + "TunnelStats.rx_bytes: invalid varint"},
      {"tenth byte 2",
       error_of<TunnelStats>(bytes({0x20, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02})),
       p + "TunnelStats.rx_bytes: invalid varint"},
      {"key varint cut off", error_of<Response>(bytes({0x80})), p + "invalid varint"},
      {"inner wrong wire type", error_of<WireGuardConfigurationResponse>(in_config(bytes({0x10, 0x01}))),
       p + "GetWireGuardConfigurationResponse.dns: " + cfg + "invalid wire type: Varint (expected LengthDelimited)"},
      {"inner key error", error_of<WireGuardConfigurationResponse>(in_config(bytes({0x00}))),
       p + cfg + "invalid tag value: 0"},
      {"config wrong wire type", error_of<WireGuardConfigurationResponse>(bytes({0x08, 0x01})),
       p + cfg + "invalid wire type: Varint (expected LengthDelimited)"},
      {"config length short", error_of<WireGuardConfigurationResponse>(bytes({0x0A, 0x03, 0x38})),
       p + cfg + "buffer underflow"},
      {"entry past config length",
       error_of<WireGuardConfigurationResponse>(bytes({0x0A, 0x02, 0x0A, 0x02, 'a', 'b'})),
       p + cfg + "delimited length exceeded"},
      {"skip 64-bit short", error_of<Response>(bytes({0x29, 1, 2, 3})), p + "buffer underflow"},
      {"skip 32-bit short", error_of<Response>(bytes({0x2D, 1, 2, 3})), p + "buffer underflow"},
      {"skip length short", error_of<Response>(bytes({0x2A, 0x04, 1})), p + "buffer underflow"},
      {"skip inside config short",
       error_of<WireGuardConfigurationResponse>(bytes({0x0A, 0x02, 0x49, 0x00})), p + cfg + "buffer underflow"},
      {"stray end group", error_of<Response>(bytes({0x2C})), p + "unexpected end group tag"},
      {"end group of another field", error_of<Response>(bytes({0x2B, 0x34})), p + "unexpected end group tag"},
      {"unclosed group", error_of<Response>(bytes({0x2B})), p + "invalid varint"},
      {"100 nested groups", error_of<Response>(nested_groups(100)), "<decoded>"},
      {"101 nested groups", error_of<Response>(nested_groups(101)), p + "recursion limit reached"},
      {"entry inside the 100th group", error_of<Response>(nested_groups(100, bytes({0x08, 0x01}))),
       p + "recursion limit reached"},
      {"99 nested groups in config", error_of<WireGuardConfigurationResponse>(in_config(nested_groups(99))),
       "<decoded>"},
      {"100 nested groups in config", error_of<WireGuardConfigurationResponse>(in_config(nested_groups(100))),
       p + cfg + "recursion limit reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Decode, FailureReturnsNoPartialRecord) {
  // The status (08 01) reads well before the message's lone byte 0xC0 fails. The caller must get
  // the error alone, with one context entry for the message field, and not a record with the
  // status filled in.
  auto r = decode<Response>(bytes({0x08, 0x01, 0x12, 0x01, 0xC0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().context.size(), 1u);
}

// Every kind of character and fault at every place of a text longer than the checker's ASCII
// blocks: the text reads, or is refused, as libprotobuf reads or refuses it.
TEST(Decode, TextsReadAsLibprotobufReadsThem) {
  const google::protobuf::LogSilencer quiet;  // libprotobuf logs each text it refuses
  // The first three pieces are valid characters and the other six are faults. Overlong means a
  // character written in more bytes than it needs; surrogates and values above U+10FFFF are well
  // formed in shape but not allowed in UTF-8.
  const std::pair<const char*, std::string> pieces[] = {
      {"two bytes", "\xC3\xA9"},     {"three bytes", "\xE2\x82\xAC"}, {"four bytes", "\xF0\x9F\x98\x80"},
      {"bad byte", "\xFF"},          {"lone continuation", "\x80"},   {"cut three bytes", "\xE2\x82"},
      {"surrogate", "\xED\xA0\x80"}, {"overlong", "\xC0\xAF"},        {"above U+10FFFF", "\xF4\x90\x80\x80"},
  };
  for (const auto& [name, piece] : pieces) {
    // Tries 81 places, from before the first letter to after the last, so each piece meets each
    // alignment of the checker's blocks as well as both ends of the text.
    for (std::size_t at = 0; at <= 80; ++at) {
      // With a piece of at most four bytes the text stays at 84 bytes or fewer, below 128, so the
      // single length byte in the message below is enough.
      std::string text(80, 'a');
      text.insert(at, piece);
      // Response.message, built as one text: appending the text to a two-byte vector made GCC 12
      // at -O2 warn of the (empty) tail move after the reallocation, which it could not prove empty.
      const Bytes message = from_string(std::string{'\x12', static_cast<char>(text.size())} + text);
      wireguard::Response oracle;
      // The expected outcome comes from libprotobuf itself, so the table needs no verdict per
      // piece.
      const bool want = oracle.ParseFromArray(message.data(), static_cast<int>(message.size()));
      EXPECT_EQ(decode<Response>(message).has_value(), want) << name << " at " << at;
    }
  }
}

// Decoding `message` given up reads as decoding its bytes does: the same record or the same error.
void expect_given_up_reads_like_bytes(const Bytes& message) {
  const auto from_bytes = decode<WireGuardConfigurationResponse>(message);
  // Gives up a copy, since the decoder may take over or change the string it is handed; the
  // original bytes stay for the other decode.
  const auto given_up = decode_owned<WireGuardConfigurationResponse>(std::string(message.begin(), message.end()));
  // Must stop here on a mismatch, because the branches below read the value or the error of both
  // results. ASSERT returns from this helper only, so the calling test goes on with its next case.
  ASSERT_EQ(from_bytes.has_value(), given_up.has_value());
  if (from_bytes) {
    // Compared inside EXPECT_TRUE so that a failure doesn't print keys of hundreds of kilobytes.
    EXPECT_TRUE(*from_bytes == *given_up);
  } else {
    EXPECT_EQ(from_bytes.error().text(), given_up.error().text());
  }
}

// A message given up to the decoder reads as its bytes do: the same record or the same error,
// whether or not a long text takes the message's buffer.
TEST(Decode, GivenUpMessageReadsLikeItsBytes) {
  const Bytes long_key = key_field(std::string(300 * 1024, 'k'));
  // Takes the first part by value and appends to that copy, so long_key can be used again in later
  // cases.
  auto with = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes bad_utf8 = long_key;
  // The fault is the key's very last byte, so a check that stopped short of the end would miss it.
  bad_utf8.back() = 0xC0;
  Bytes short_nested = in_config(long_key);
  // The config holds 1 key byte, 3 length bytes and 307200 letters, 307204 in all, written as 84
  // C0 .. with the lowest seven bits first. Taking 1 from the first length byte turns 84 into 83
  // without a borrow, so the config ends one byte before its key does.
  short_nested[1] = static_cast<std::uint8_t>(short_nested[1] - 1);  // the key runs past the config's end
  struct Case {
    const char* name;
    Bytes message;
  };
  // The cases vary what surrounds the long text: nothing after it, bytes after it inside or
  // outside the config, or a later value for the same field. A text that took the buffer must not
  // disturb what is still to be read, nor outlive its own replacement.
  const Case cases[] = {
      {"long key ends the message", in_config(long_key)},
      {"long key then another field", in_config(with(long_key, bytes({0x38, 0x01})))},
      {"long key then an unknown field after the config", with(in_config(long_key), bytes({0x48, 0x05}))},
      {"short key", in_config(bytes({0x0A, 0x02, 'a', 'b'}))},
      {"long key repeated, the last one kept", in_config(with(with(long_key, bytes({0x0A, 0x01, 'x'})), long_key))},
      {"long key not UTF-8", in_config(bad_utf8)},
      {"long key past the config's end", short_nested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_given_up_reads_like_bytes(c.message);
  }
}

// A long text that takes the message's buffer is checked a block at a time as it moves: a
// character across a block's end still reads, and a fault next to any block's end (blocks are a
// multiple of 4 KiB) is still refused.
TEST(Decode, GivenUpLongTextIsCheckedAcrossItsBlocks) {
  std::string run;
  while (run.size() < 96 * 1024) run += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // two, three, four bytes
  // Up to three leading letters move the characters against the block ends. The pattern is nine
  // bytes long and 4096 is 9 * 455 + 1, so each further 4 KiB mark also falls one byte later in
  // the pattern.
  for (int shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE("valid, shifted by " + std::to_string(shift));
    const Bytes message = in_config(key_field(std::string(static_cast<std::size_t>(shift), 'a') + run));
    // Asserted first, so that the comparison can't pass by both decoders refusing a valid text.
    ASSERT_TRUE(decode<WireGuardConfigurationResponse>(message));
    expect_given_up_reads_like_bytes(message);
  }
  // Stops while three bytes beyond the mark still lie inside the text, so the index below stays in
  // range.
  for (std::size_t end = 4096; end + 3 < run.size(); end += 4096) {
    // Covers the seven bytes from three before the mark to three after it, enough to reach a
    // character of up to four bytes that straddles it.
    for (std::size_t at = end - 3; at <= end + 3; ++at) {
      SCOPED_TRACE("a character cut at " + std::to_string(at));
      // A fresh copy each time, so a message has exactly one fault.
      std::string key = run;
      // Every byte of the pattern belongs to a longer character. Replacing a first byte leaves its
      // followers without a start, and replacing a later byte cuts the character short, so the
      // text is invalid wherever this lands.
      key[at] = 'a';
      const Bytes message = in_config(key_field(key));
      // Settles that the text is refused before the comparison, which alone would also pass if
      // both decoders accepted it.
      ASSERT_FALSE(decode<WireGuardConfigurationResponse>(message));
      expect_given_up_reads_like_bytes(message);
    }
  }
}

}  // namespace
}  // namespace quolm::proto
