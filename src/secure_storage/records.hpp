#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/invoke.hpp"
#include "framework/json/read.hpp"
#include "framework/result.hpp"

// The two records the interface keeps in the credential store, their JSON text and their readers.
// Members are declared in member order: the order they are written in and the order of the
// array form.
namespace quolm::secure_storage {

struct IpsSlice {
  std::uint8_t allocated = 0;
  std::uint8_t available = 0;
  friend bool operator==(const IpsSlice&, const IpsSlice&) = default;
};

struct AccountInformation {
  std::string username;
  std::optional<std::string> id;
  std::string device_name;
  std::optional<std::string> bearer_token;  // a secret: never logged
  std::uint32_t account_created_at = 0;
  std::uint32_t account_expires_at = 0;
  IpsSlice ips;
  bool is_active = false;
  friend bool operator==(const AccountInformation&, const AccountInformation&) = default;
};

struct KeySlice {
  std::string public_key;
  std::string private_key;  // a secret: never logged
  friend bool operator==(const KeySlice&, const KeySlice&) = default;
};

struct SelectedLocation {
  std::string country;
  std::string city;
  friend bool operator==(const SelectedLocation&, const SelectedLocation&) = default;
};

struct WireGuardDefaultConfig {
  std::string id;
  std::string ipv4_address;
  std::uint8_t ipv4_netmask = 0;
  std::string ipv6_address;
  std::uint8_t ipv6_netmask = 0;
  std::uint32_t endpoint_port = 0;
  std::vector<std::string> dns;
  KeySlice keys;
  std::optional<SelectedLocation> selected_location;
  friend bool operator==(const WireGuardDefaultConfig&, const WireGuardDefaultConfig&) = default;
};

// Compact JSON text in member order; an absent optional member is written as null.
std::string serialize_account_information(const AccountInformation& record);
std::string serialize_wireguard_default_config(const WireGuardDefaultConfig& record);

// A stored secret's text to a record. Callers replace the failure text by "Deserialization failed".
Result<AccountInformation> parse_account_information(std::string_view text);
Result<WireGuardDefaultConfig> parse_wireguard_default_config(std::string_view text);

// The argument of set_account_secret ("account") and set_wireguard_secret ("config"), or the
// invoke's rejection text "invalid args `{key}` for command `{command}`: {reason}".
Result<AccountInformation> read_account_information_arg(const framework::InvokeBody& body);
Result<WireGuardDefaultConfig> read_wireguard_default_config_arg(const framework::InvokeBody& body);

}  // namespace quolm::secure_storage

// Readers on the shared JSON reading layer (object and array forms, both modes).
namespace quolm::json {

template <>
struct ValueReader<secure_storage::IpsSlice> {
  static Result<secure_storage::IpsSlice> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<secure_storage::AccountInformation> {
  static Result<secure_storage::AccountInformation> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<secure_storage::KeySlice> {
  static Result<secure_storage::KeySlice> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<secure_storage::SelectedLocation> {
  static Result<secure_storage::SelectedLocation> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<secure_storage::WireGuardDefaultConfig> {
  static Result<secure_storage::WireGuardDefaultConfig> read(const Node& value, Mode mode);
};

}  // namespace quolm::json
