#pragma once
// The message a later process hands to the running one: its arguments and working directory,
// as the JSON text {"args": [...], "cwd": "..."}. Plain text work, no sockets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quolm::shell {

struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
};

// Bytes that are not UTF-8 become U+FFFD.
std::string encode_hand_over(const LaunchRequest& request);

// nullopt unless the text is a JSON object with an array of strings "args" and a string "cwd".
std::optional<LaunchRequest> decode_hand_over(std::string_view text);

}  // namespace quolm::shell
