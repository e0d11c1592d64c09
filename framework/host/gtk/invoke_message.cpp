/*
 * Turns one invoke message from the page into a command, a body and a flag saying whether it
 * carried the bridge token. The size of the raw text is checked before it is parsed, then the
 * shape, then the payload, and the first failed check decides the refusal.
 */
#include "framework/host/gtk/invoke_message.hpp"

#include "framework/base64.hpp"
#include "framework/json/node.hpp"

#include <fmt/format.h>

namespace quolm::host {

std::string message_too_long_text() {
  return framework::invoke_too_large(fmt::format("the limit is {} bytes", framework::kMaxInvokeMessageBytes));
}

Result<InvokeMessage> read_invoke_message(std::string_view text, std::string_view token) {
  if (text.size() > framework::kMaxInvokeMessageBytes) return fail(MessageCode::kTooLarge, message_too_long_text());
  auto parsed = json::parse_value(text);
  // Too many values is the one parse error reported as too large, with the parser's own message;
  // other parse errors end as an invalid message below.
  if (!parsed && parsed.error().code == static_cast<int>(json::ParseCode::kTooManyValues)) {
    return fail(MessageCode::kTooLarge, framework::invoke_too_large(parsed.error().message));
  }
  if (!parsed || !parsed->is_object()) return fail(MessageCode::kInvalid, "invalid invoke message");
  auto& message = *parsed;
  const auto cmd = message.find("c");
  if (cmd == message.end() || !cmd->is_string()) return fail(MessageCode::kInvalid, "invalid invoke message");

  InvokeMessage out;
  out.body = nlohmann::json::object();
  // Bytes win: with both "b" and "a" present, "a" is ignored. Arguments are taken as they are,
  // whatever their JSON type.
  if (auto bytes = message.find("b"); bytes != message.end()) {
    if (!bytes->is_string()) return fail(MessageCode::kInvalid, "invalid invoke message");
    auto decoded = framework::decode_base64(bytes->get_ref<const std::string&>());
    if (!decoded) return fail(MessageCode::kInvalid, "invalid invoke message: the bytes payload is not Base64");
    out.body = std::move(*decoded);
  } else if (auto args = message.find("a"); args != message.end()) {
    out.body = std::move(*args);
  }
  const auto sent = message.find("t");
  // A missing or different token is no error here; it only leaves the flag false.
  out.from_bridge = sent != message.end() && sent->is_string() && sent->get_ref<const std::string&>() == token;
  out.command = std::move(cmd->get_ref<std::string&>());
  return out;
}

}  // namespace quolm::host
