/*
 * Converts the account and WireGuard configuration records to JSON text and back. Reading, from
 * stored text or from an invoke's argument, uses the same ValueReader specialisations: each binds
 * a table of named fields to a local record, lets read_record fill it, and passes the outcome
 * through finish. The serialize functions write the same member names in the same order by hand,
 * so a member added to a struct has to be added to its reader's table, its count text and its
 * writer together.
 */
#include "src/secure_storage/records.hpp"

#include "framework/args.hpp"
#include "framework/json/write.hpp"

namespace quolm::json {
namespace {

// No partial record: the first failure is all the caller gets.
template <class T>
Result<T> finish(Result<void> read, T& record) {
  if (!read) return tl::unexpected(read.error());
  // record is an lvalue here, so the move is explicit; the caller's local is given up just before
  // it goes out of scope.
  return std::move(record);
}

}  // namespace

using secure_storage::AccountInformation;
using secure_storage::IpsSlice;
using secure_storage::KeySlice;
using secure_storage::SelectedLocation;
using secure_storage::WireGuardDefaultConfig;

Result<IpsSlice> ValueReader<IpsSlice>::read(const Node& value, Mode mode) {
  IpsSlice out;
  // The fields refer to out, which must outlive the read. In the array form position decides: [1,
  // 5] gives allocated 1 and available 5.
  const FieldReader fields[] = {field("allocated", out.allocated, mode), field("available", out.available, mode)};
  return finish(read_record(value, mode, {"struct IpsSlice", "struct IpsSlice with 2 elements"}, fields),
                             out);
}

Result<AccountInformation> ValueReader<AccountInformation>::read(const Node& value, Mode mode) {
  AccountInformation out;
  // The text below states 8 elements, which is the number of rows here. ips counts as one row, as
  // it is a nested record with its own reader.
  const FieldReader fields[] = {
      field("username", out.username, mode),
      field("id", out.id, mode),
      field("device_name", out.device_name, mode),
      field("bearer_token", out.bearer_token, mode),
      field("account_created_at", out.account_created_at, mode),
      field("account_expires_at", out.account_expires_at, mode),
      field("ips", out.ips, mode),
      field("is_active", out.is_active, mode),
  };
  return finish(
      read_record(value, mode, {"struct AccountInformation", "struct AccountInformation with 8 elements"}, fields),
      out);
}

Result<KeySlice> ValueReader<KeySlice>::read(const Node& value, Mode mode) {
  KeySlice out;
  // Both members are plain strings to this reader, so swapping the rows would swap the keys in the
  // array form without an error.
  const FieldReader fields[] = {field("public_key", out.public_key, mode), field("private_key", out.private_key, mode)};
  return finish(read_record(value, mode, {"struct KeySlice", "struct KeySlice with 2 elements"}, fields),
                             out);
}

Result<SelectedLocation> ValueReader<SelectedLocation>::read(const Node& value, Mode mode) {
  SelectedLocation out;
  const FieldReader fields[] = {field("country", out.country, mode), field("city", out.city, mode)};
  return finish(
      read_record(value, mode, {"struct SelectedLocation", "struct SelectedLocation with 2 elements"}, fields),
      out);
}

Result<WireGuardDefaultConfig> ValueReader<WireGuardDefaultConfig>::read(const Node& value, Mode mode) {
  WireGuardDefaultConfig out;
  // Nine rows, matching the count in the text below. keys and selected_location are nested records
  // with readers above; selected_location is optional, keys is not.
  const FieldReader fields[] = {
      field("id", out.id, mode),
      field("ipv4_address", out.ipv4_address, mode),
      field("ipv4_netmask", out.ipv4_netmask, mode),
      field("ipv6_address", out.ipv6_address, mode),
      field("ipv6_netmask", out.ipv6_netmask, mode),
      field("endpoint_port", out.endpoint_port, mode),
      field("dns", out.dns, mode),
      field("keys", out.keys, mode),
      field("selected_location", out.selected_location, mode),
  };
  return finish(
      read_record(value, mode, {"struct WireGuardDefaultConfig", "struct WireGuardDefaultConfig with 9 elements"},
                  fields),
      out);
}

}  // namespace quolm::json

namespace quolm::secure_storage {
namespace {

constexpr std::string_view kSetAccountSecret = "set_account_secret";
constexpr std::string_view kSetWireguardSecret = "set_wireguard_secret";

}  // namespace

// The text contains the bearer token in clear, so it must be kept out of logs like the token
// itself. ips is nested by hand, as in "ips":{"allocated":1,"available":5}.
std::string serialize_account_information(const AccountInformation& record) {
  json::Writer w;
  w.begin_object()
      .member("username", record.username)
      .member("id", record.id)
      .member("device_name", record.device_name)
      .member("bearer_token", record.bearer_token)
      .member("account_created_at", record.account_created_at)
      .member("account_expires_at", record.account_expires_at)
      .key("ips")
      .begin_object()
      .member("allocated", record.ips.allocated)
      .member("available", record.ips.available)
      .end_object()
      .member("is_active", record.is_active)
      .end_object();
  return w.take();
}

std::string serialize_wireguard_default_config(const WireGuardDefaultConfig& record) {
  json::Writer w;
  w.begin_object()
      .member("id", record.id)
      .member("ipv4_address", record.ipv4_address)
      .member("ipv4_netmask", record.ipv4_netmask)
      .member("ipv6_address", record.ipv6_address)
      .member("ipv6_netmask", record.ipv6_netmask)
      .member("endpoint_port", record.endpoint_port)
      .member("dns", record.dns)
      .key("keys")
      .begin_object()
      .member("public_key", record.keys.public_key)
      .member("private_key", record.keys.private_key)
      .end_object()
      .key("selected_location");
  // The key is already written, so both branches must supply a value. Without a location the text
  // ends in "selected_location":null}.
  if (record.selected_location) {
    w.begin_object()
        .member("country", record.selected_location->country)
        .member("city", record.selected_location->city)
        .end_object();
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

Result<AccountInformation> parse_account_information(std::string_view text) {
  return json::read_stored_text<AccountInformation>(text);
}

Result<WireGuardDefaultConfig> parse_wireguard_default_config(std::string_view text) {
  return json::read_stored_text<WireGuardDefaultConfig>(text);
}

// Same record reader as for stored text, reached through read_arg; a failure names the key account
// and the command set_account_secret.
Result<AccountInformation> read_account_information_arg(const framework::InvokeBody& body) {
  return framework::read_arg<AccountInformation>(body, kSetAccountSecret, "account");
}

Result<WireGuardDefaultConfig> read_wireguard_default_config_arg(const framework::InvokeBody& body) {
  return framework::read_arg<WireGuardDefaultConfig>(body, kSetWireguardSecret, "config");
}

}  // namespace quolm::secure_storage
