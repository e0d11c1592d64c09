#pragma once

#include <string>
#include <string_view>

#include "framework/invoke.hpp"
#include "framework/result.hpp"

// The page's invoke message as the bootstrap script sends it: the JSON object
// {"c": command, "a": arguments | "b": Base64 bytes, "t": bridge token}. No toolkit code.
namespace quolm::host {

struct InvokeMessage {
  std::string command;
  framework::InvokeBody body;  // an empty object when the message has neither "a" nor "b"
  bool from_bridge = false;    // "t" is the web view's bridge token
};

// Fails with the refusal's text: "invalid invoke message", or "invalid invoke message: the
// bytes payload is not Base64".
Result<InvokeMessage> read_invoke_message(std::string_view text, std::string_view token);

}  // namespace quolm::host
