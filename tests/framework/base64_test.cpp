#include "framework/base64.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quolm::framework {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(InvokeBase64, DecodesPaddedStandardAlphabetOnly) {
  struct Case {
    const char* input;
    std::optional<std::vector<std::uint8_t>> want;
  };
  const Case cases[] = {
      {"", bytes("")},
      {"Zg==", bytes("f")},
      {"Zm8=", bytes("fo")},
      {"Zm9v", bytes("foo")},
      {"Zm9vYg==", bytes("foob")},
      {"+/+/", std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}},
      {"AAEC/w==", std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0xFF}},
      {"Zg", std::nullopt},         // padding left out
      {"Zg=", std::nullopt},        // length not a multiple of four
      {"Z===", std::nullopt},       // three pads
      {"Zg==Zg==", std::nullopt},   // padding inside
      {"Zm=v", std::nullopt},       // a letter after a pad
      {"Zm9v\n", std::nullopt},     // white space
      {"-_-_", std::nullopt},       // URL-safe letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decode_base64(c.input), c.want);
  }
  EXPECT_EQ(decode_base64(std::string_view("Zm9\0", 4)), std::nullopt);
}

TEST(Base64Text, EncodesKnownVectors) {
  struct Case {
    const char* input;
    const char* want;
  };
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto in = bytes(c.input);
    Base64Text text("[");
    text.add(in.data(), in.size());
    EXPECT_EQ(std::move(text).finish("]"), std::string("[") + c.want + "]");
  }
}

// Bytes that arrive in pieces of any size give the text of one piece; the sizes straddle the
// sixteen bytes the vector path reads per step of twelve, and every byte value occurs.
TEST(Base64Text, AnySplitGivesTheSameTextAndDecodesBack) {
  for (std::size_t size : {0u, 1u, 2u, 3u, 11u, 12u, 13u, 15u, 16u, 17u, 18u, 27u, 28u, 29u, 255u, 256u, 4099u}) {
    std::vector<std::uint8_t> in(size);
    for (std::size_t i = 0; i < size; ++i) in[i] = static_cast<std::uint8_t>(i * 167 + i / 256);
    Base64Text whole;
    whole.add(in.data(), in.size());
    const std::string want = std::move(whole).finish();
    ASSERT_EQ(want.size(), base64_length(size));
    EXPECT_EQ(decode_base64(want), in) << size;
    for (std::size_t piece : {1u, 2u, 4u, 5u, 16u, 17u, 100u}) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", pieces of " << piece);
      Base64Text text;
      text.reserve(size);
      for (std::size_t at = 0; at < size; at += piece) text.add(in.data() + at, std::min(piece, size - at));
      text.add(in.data(), 0);
      EXPECT_EQ(std::move(text).finish(), want);
    }
  }
}

}  // namespace
}  // namespace quolm::framework
