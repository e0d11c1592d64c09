#include "framework/host/gtk/invoke_message.hpp"

#include "framework/base64.hpp"
#include "framework/json/node.hpp"

namespace quolm::host {

Result<InvokeMessage> read_invoke_message(std::string_view text, std::string_view token) {
  auto parsed = json::parse_value(text);
  if (!parsed || !parsed->is_object()) return fail("invalid invoke message");
  auto& message = *parsed;
  const auto cmd = message.find("c");
  if (cmd == message.end() || !cmd->is_string()) return fail("invalid invoke message");

  InvokeMessage out;
  out.body = nlohmann::json::object();
  if (auto bytes = message.find("b"); bytes != message.end()) {
    if (!bytes->is_string()) return fail("invalid invoke message");
    auto decoded = framework::decode_base64(bytes->get_ref<const std::string&>());
    if (!decoded) return fail("invalid invoke message: the bytes payload is not Base64");
    out.body = std::move(*decoded);
  } else if (auto args = message.find("a"); args != message.end()) {
    out.body = std::move(*args);
  }
  const auto sent = message.find("t");
  out.from_bridge = sent != message.end() && sent->is_string() && sent->get_ref<const std::string&>() == token;
  out.command = std::move(cmd->get_ref<std::string&>());
  return out;
}

}  // namespace quolm::host
