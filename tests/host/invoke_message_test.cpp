#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "framework/host/gtk/invoke_message.hpp"
#include "framework/json/node.hpp"

namespace quolm::host {
namespace {

// {"c":"<command>","a":{"data":[n elements: `each`, the last `last`]}}
std::string message_with_array(std::string_view command, std::size_t n, std::string_view last,
                               std::string_view each = "255,") {
  std::string text = R"({"c":")" + std::string(command) + R"(","a":{"data":[)";
  const std::size_t start = text.size();
  text.resize(start + each.size() * (n - 1));
  for (std::size_t at = start; at < text.size(); at += each.size()) text.replace(at, each.size(), each);
  text += last;
  return text + "]}}";
}

// What one message may cost is bounded before its values are made; the largest request body
// the bridge sends (16 MiB, as the page writes it: an array of numbers) still fits.
TEST(InvokeMessage, OneMessageCannotCostMoreThanItsBound) {
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;  // empty: read
  };
  const Case cases[] = {
      {"a 16 MiB request body", message_with_array("plugin:http|fetch", 16u << 20, "255"), ""},
      {"50 M numbers and one text", message_with_array("log", 50'000'000, "\"x\"", "0,"),
       "invoke message too large: the limit is 83886080 bytes"},
      {"text one past the bound", std::string(framework::kMaxInvokeMessageBytes + 1, ' '),
       "invoke message too large: the limit is 83886080 bytes"},
      {"values one past the bound", message_with_array("log", json::kMaxArgumentValues - 3, "1.5"),
       "invoke message too large: more than 262144 values"},
      {"values at the bound", message_with_array("log", json::kMaxArgumentValues - 4, "1.5"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = read_invoke_message(c.text, "token");
    if (c.refusal.empty()) {
      ASSERT_TRUE(message) << message.error().message;
      continue;
    }
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().code, static_cast<int>(MessageCode::kTooLarge));
    EXPECT_EQ(message.error().message, c.refusal);
  }
  // The request body is held one byte per element.
  auto body = read_invoke_message(cases[0].text, "token");
  ASSERT_TRUE(body);
  const auto& args = std::get<nlohmann::json>(body->body);
  EXPECT_TRUE(args["data"].is_binary());
  EXPECT_EQ(args["data"].get_binary().size(), 16u << 20);
}

}  // namespace
}  // namespace quolm::host
