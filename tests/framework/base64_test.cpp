#include "framework/base64.hpp"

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

}  // namespace
}  // namespace quolm::framework
