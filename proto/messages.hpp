#pragma once
// In-memory records of the tunnel service's messages. Every record starts
// with all fields at their defaults and every optional value absent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quolm::proto {

struct Empty {
  bool operator==(const Empty&) const = default;
};

struct Toggle {
  bool enabled = false;
  bool operator==(const Toggle&) const = default;
};

struct Response {
  bool status = false;
  std::optional<std::string> message;
  bool heartbeat = false;
  std::optional<bool> kill_switch;
  bool operator==(const Response&) const = default;
};

struct TunnelStats {
  bool connected = false;
  std::uint64_t last_handshake_age_seconds = 0;
  bool has_handshake = false;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::optional<std::string> endpoint;
  std::optional<std::string> peer_public_key;
  bool operator==(const TunnelStats&) const = default;
};

struct WireGuardInitialState {
  bool kill_switch = false;
  std::optional<bool> auto_restart;
  bool operator==(const WireGuardInitialState&) const = default;
};

struct GetWireGuardConfigurationResponse {
  std::string public_key;
  std::vector<std::string> dns;
  std::optional<std::int32_t> listen_port;
  std::optional<std::int32_t> persistent_keepalive;
  std::optional<std::int32_t> mtu;
  std::optional<std::int32_t> endpoint_port;
  bool allow_lan = false;
  bool operator==(const GetWireGuardConfigurationResponse&) const = default;
};

struct WireGuardConfigurationResponse {
  std::optional<GetWireGuardConfigurationResponse> config;
  bool operator==(const WireGuardConfigurationResponse&) const = default;
};

struct KeyPair {
  std::string public_key;
  std::string private_key;
  bool operator==(const KeyPair&) const = default;
};

struct LocationInfo {
  std::string name;
  std::string location;
  bool operator==(const LocationInfo&) const = default;
};

struct WireGuardConfiguration {
  std::string endpoint;
  std::vector<std::string> addresses;
  std::optional<KeyPair> keypair;
  std::vector<std::string> dns;
  std::optional<LocationInfo> location;
  bool operator==(const WireGuardConfiguration&) const = default;
};

struct OptionalConfiguration {
  std::vector<std::string> dns;
  std::optional<std::int32_t> listen_port;
  std::optional<std::int32_t> persistent_keepalive;
  std::optional<std::int32_t> mtu;
  std::optional<std::int32_t> endpoint_port;
  std::optional<bool> allow_lan;
  bool operator==(const OptionalConfiguration&) const = default;
};

struct OptionalConfigurationRequest {
  std::optional<OptionalConfiguration> config;
  bool operator==(const OptionalConfigurationRequest&) const = default;
};

struct UpdateConfigPrivateKeyRequest {
  std::string private_key;
  std::string ipv4;
  std::string ipv6;
  bool operator==(const UpdateConfigPrivateKeyRequest&) const = default;
};

}  // namespace quolm::proto
