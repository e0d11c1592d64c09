// Any invoke body reaches every command-argument reader as a value or as the rejection
// "invalid args `KEY` for command `COMMAND`: REASON". The first byte picks a bytes payload
// or an argument text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/args.hpp"
#include "framework/json/node.hpp"
#include "proto/json_forms.hpp"
#include "src/secure_storage/records.hpp"

namespace {

// Only the opening words are compared. The key, command and reason that follow may be anything, so
// rewording a reason passes here, while changing the prefix aborts the run.
void check_rejection(const quolm::Error& error) {
  if (!std::string_view(error.message).starts_with("invalid args `")) std::abort();
}

// A result that holds a value passes without a look at its contents; error() is read only on the
// failure branch.
template <class R>
void expect_value_or_rejection(const R& result) {
  if (!result) check_rejection(result.error());
}

// Both readers get the same key, so a body that lacks it, or holds another type under it, goes
// through the required and the optional form alike.
template <class T>
void read_key(const quolm::framework::InvokeBody& body, std::string_view key) {
  expect_value_or_rejection(quolm::framework::read_arg<T>(body, "fuzz", key));
  expect_value_or_rejection(quolm::framework::read_optional_arg<T>(body, "fuzz", key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  quolm::framework::InvokeBody body;
  // The low bit decides: 0x01 makes the remaining bytes the payload, 0x20 makes them JSON text. A
  // lone 0x01 gives an empty payload.
  if (data[0] & 1) {
    body = std::vector<std::uint8_t>(data + 1, data + size);
  } else {
    auto parsed = quolm::json::parse_value(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    // Text that does not parse yields no body to read, so the input ends here without counting as
    // a failure.
    if (!parsed) return 0;
    body = std::move(*parsed);
  }
  namespace proto = quolm::proto;
  namespace ss = quolm::secure_storage;
  expect_value_or_rejection(proto::read_wireguard_configuration_arg(body, "set_configuration"));
  expect_value_or_rejection(proto::read_optional_configuration_arg(body, "set_optional_configuration"));
  expect_value_or_rejection(proto::read_update_key_request_arg(body, "update_configuration_key_ip"));
  expect_value_or_rejection(proto::read_toggle_arg(body, "toggle_vpn"));
  expect_value_or_rejection(ss::read_account_information_arg(body));
  expect_value_or_rejection(ss::read_wireguard_default_config_arg(body));
  read_key<std::string>(body, "key");
  read_key<bool>(body, "enabled");
  read_key<std::uint16_t>(body, "port");
  read_key<std::int64_t>(body, "id");
  read_key<std::vector<std::string>>(body, "dns");
  read_key<proto::KeyPair>(body, "keypair");
  return 0;
}
