#include "custom-plugins/http/data_url.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/http/golden_table.hpp"

namespace quolm::http {
namespace {

using testing::load_golden_table;

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

TEST(DataUrlTable, AgreesWithReference) {
  const auto cases = load_golden_table("data_url_table.json");
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    const std::string input = c["input"];
    SCOPED_TRACE(input);
    const auto url = Url::parse(input);
    const std::string failure = c.value("failure", "");
    if (failure == "url") {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value());
    const auto data = process_data_url(*url);
    if (failure == "process") {
      ASSERT_FALSE(data.has_value());
      EXPECT_EQ(data.error().message, "failed to process data url");
    } else if (failure == "decode") {
      ASSERT_FALSE(data.has_value());
      EXPECT_EQ(data.error().message, "failed to decode data url into bytes");
    } else {
      ASSERT_TRUE(data.has_value()) << data.error().message;
      EXPECT_EQ(data->mime_type.serialize(), c["mime_type"].get<std::string>());
      EXPECT_EQ(hex(data->body), c["body_hex"].get<std::string>());
    }
  }
}

TEST(DataUrlTable, MimeTypesAgreeWithReference) {
  for (const auto& c : load_golden_table("mime_type_table.json")) {
    const std::string input = c["input"];
    SCOPED_TRACE(input);
    const auto mime = MimeType::parse(input);
    if (c.contains("failure")) {
      EXPECT_FALSE(mime.has_value()) << mime->serialize();
    } else {
      ASSERT_TRUE(mime.has_value());
      EXPECT_EQ(mime->serialize(), c["serialized"].get<std::string>());
    }
  }
}

TEST(DataUrl, OtherSchemesAreRefusedAsUnprocessable) {
  const auto url = Url::parse("https://api.quolm.test/,x");
  ASSERT_TRUE(url.has_value());
  const auto data = process_data_url(*url);
  ASSERT_FALSE(data.has_value());
  EXPECT_EQ(data.error().message, "failed to process data url");
}

TEST(DataUrl, LargeBase64BodyDecodes) {
  std::string payload;
  for (int i = 0; i < 100000; ++i) payload += "QUJD";
  const auto url = Url::parse("data:application/octet-stream;base64," + payload);
  ASSERT_TRUE(url.has_value());
  const auto data = process_data_url(*url);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->body.size(), 300000u);
  EXPECT_EQ(data->body[299999], 'C');
}

}  // namespace
}  // namespace quolm::http
