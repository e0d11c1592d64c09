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

enum class MessageCode {
  kInvalid = 1,   // not an invoke message
  kTooLarge = 2,  // over one of the bounds of what one message may cost
};

// The refusal of a message text over framework::kMaxInvokeMessageBytes.
std::string message_too_long_text();

// Fails with the refusal's code and text: "invalid invoke message", or "invalid invoke message: the
// bytes payload is not Base64", or, for a text over framework::kMaxInvokeMessageBytes or with
// more than json::kMaxArgumentValues values, framework::invoke_too_large's line. A text over
// either bound is refused before more than that many values are made.
Result<InvokeMessage> read_invoke_message(std::string_view text, std::string_view token);

}  // namespace quolm::host
