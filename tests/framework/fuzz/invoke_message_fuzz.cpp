// Any text a page sends as an invoke message: a command with its body, or one of the two
// refusals. Bytes come only from a "b" that is Base64, a JSON body only from "a" (an empty object
// without either), and the message counts as the bridge's only when "t" is the web view's token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/base64.hpp"
#include "framework/host/gtk/invoke_message.hpp"
#include "framework/json/node.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using quolm::testing::check;

constexpr std::string_view kToken = "f00dfeedc0ffee";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = quolm::host::read_invoke_message(text, kToken);
  if (!message) {
    const std::string& why = message.error().message;
    check(why == "invalid invoke message" || why == "invalid invoke message: the bytes payload is not Base64");
    return 0;
  }
  // Accepted: the text is an object with a string "c", read again here by the same JSON layer.
  auto parsed = quolm::json::parse_value(text);
  check(parsed && parsed->is_object());
  const auto& object = *parsed;
  check(object.at("c").get<std::string>() == message->command);
  const auto token = object.find("t");
  check(message->from_bridge == (token != object.end() && token->is_string() && token->get<std::string>() == kToken));
  if (const auto bytes = object.find("b"); bytes != object.end()) {
    const auto* body = std::get_if<std::vector<std::uint8_t>>(&message->body);
    check(body != nullptr && quolm::framework::decode_base64(bytes->get<std::string>()) == *body);
  } else {
    const auto* body = std::get_if<nlohmann::json>(&message->body);
    const auto args = object.find("a");
    check(body != nullptr && *body == (args != object.end() ? *args : nlohmann::json::object()));
  }
  return 0;
}
