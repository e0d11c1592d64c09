/*
 * Turns a launch request into JSON text and back, rejecting malformed input as a whole instead of
 * returning part of it.
 */
#include "src/hand_over.hpp"

#include <nlohmann/json.hpp>

namespace quolm::shell {

std::string encode_hand_over(const LaunchRequest& request) {
  // The replace handler matters: the default one throws on invalid UTF-8.
  return nlohmann::json{{"args", request.args}, {"cwd", request.cwd}}.dump(-1, ' ', false,
                                                                           nlohmann::json::error_handler_t::replace);
}

std::optional<LaunchRequest> decode_hand_over(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which fails the object check
  // below.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto args = json.find("args");
  const auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string()) return std::nullopt;
  LaunchRequest request;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    request.args.push_back(arg.get<std::string>());
  }
  request.cwd = cwd->get<std::string>();
  return request;
}

}  // namespace quolm::shell
