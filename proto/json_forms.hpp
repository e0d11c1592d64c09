#pragma once
// The JSON forms in which the messages meet the web interface: readers for
// the four command arguments, writers for the five results.
// Thread: any (no state).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/invoke.hpp"
#include "framework/json/read.hpp"
#include "framework/result.hpp"
#include "proto/messages.hpp"

namespace quolm::json {

// Records read in object or array form (member order of the tables).
template <>
struct ValueReader<proto::KeyPair> {
  static Result<proto::KeyPair> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<proto::LocationInfo> {
  static Result<proto::LocationInfo> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<proto::WireGuardConfiguration> {
  static Result<proto::WireGuardConfiguration> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<proto::OptionalConfiguration> {
  static Result<proto::OptionalConfiguration> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<proto::UpdateConfigPrivateKeyRequest> {
  static Result<proto::UpdateConfigPrivateKeyRequest> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<proto::Toggle> {
  static Result<proto::Toggle> read(const Node& value, Mode mode);
};

}  // namespace quolm::json

namespace quolm::proto {

// The argument `config` of `command`, or the rejection text
// "invalid args `config` for command `{}`: {}".
Result<WireGuardConfiguration> read_wireguard_configuration_arg(const framework::InvokeBody& args,
                                                                std::string_view command);
Result<OptionalConfiguration> read_optional_configuration_arg(const framework::InvokeBody& args,
                                                              std::string_view command);
Result<UpdateConfigPrivateKeyRequest> read_update_key_request_arg(const framework::InvokeBody& args,
                                                                  std::string_view command);
Result<Toggle> read_toggle_arg(const framework::InvokeBody& args, std::string_view command);

// A JSON object to a `KeyPair` (both members required texts).
Result<KeyPair> read_key_pair_object(const json::Node& object, json::Mode mode = json::Mode::kArgument);

// Compact JSON, every member in table order, absent values as null.
std::string serialize_response(const Response& message);
std::string serialize_tunnel_stats(const TunnelStats& message);
std::string serialize_initial_state(const WireGuardInitialState& message);
std::string serialize_configuration_response(const WireGuardConfigurationResponse& message);
std::string serialize_get_configuration_response(const GetWireGuardConfigurationResponse& message);

// The value form of a `Response`: members sorted by name when written.
nlohmann::json response_to_json_value(const Response& message);

}  // namespace quolm::proto
