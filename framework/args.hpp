#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "framework/invoke.hpp"
#include "framework/json/read.hpp"

// Reading a command's arguments from an invoke, with the texts the page receives:
//   "invalid args `{key}` for command `{command}`: {reason}"
namespace quolm::framework {

enum class ArgCode { kInvalidArgs = 50 };

inline std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

inline std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

inline tl::unexpected<Error> invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fail(ArgCode::kInvalidArgs, fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

// The member `key` of the invoke's argument object, read by T's reader.
template <class T>
Result<T> read_arg(const InvokeBody& body, std::string_view command, std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&body);
  if (!args) return invalid_args(key, command, bytes_payload_reason(command, key));
  if (!args->is_object()) return invalid_args(key, command, missing_key_reason(command, key));
  const auto it = args->find(key);
  if (it == args->end()) return invalid_args(key, command, missing_key_reason(command, key));
  auto value = json::read_value<T>(json::from_nlohmann(*it), json::Mode::kArgument);
  if (!value) return invalid_args(key, command, value.error().message);
  return value;
}

// As read_arg, but the member's strings and bytes are moved out of `body` (a large request
// body is then never held twice); the member is left null.
template <class T>
Result<T> take_arg(InvokeBody& body, std::string_view command, std::string_view key) {
  auto* args = std::get_if<nlohmann::json>(&body);
  if (!args) return invalid_args(key, command, bytes_payload_reason(command, key));
  if (!args->is_object()) return invalid_args(key, command, missing_key_reason(command, key));
  const auto it = args->find(key);
  if (it == args->end()) return invalid_args(key, command, missing_key_reason(command, key));
  auto value = json::read_value<T>(json::from_nlohmann(std::move(*it)), json::Mode::kArgument);
  *it = nullptr;
  if (!value) return invalid_args(key, command, value.error().message);
  return value;
}

// An optional argument: absent when the key is missing or its value is null.
template <class T>
Result<std::optional<T>> read_optional_arg(const InvokeBody& body, std::string_view command, std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&body);
  if (!args) return invalid_args(key, command, bytes_payload_reason(command, key));
  if (!args->is_object()) return std::optional<T>{};
  const auto it = args->find(key);
  if (it == args->end() || it->is_null()) return std::optional<T>{};
  auto value = json::read_value<T>(json::from_nlohmann(*it), json::Mode::kArgument);
  if (!value) return invalid_args(key, command, value.error().message);
  return std::optional<T>(std::move(*value));
}

}  // namespace quolm::framework
