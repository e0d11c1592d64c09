/*
 * Feeds JSON text to the readers of a command's `config` argument and reply records to the JSON
 * writers, then compares the outcome as strings. The reading table reduces each result to a marker
 * or its error text, so the exact wording is part of what is pinned; a separate test looks at the
 * values that were read. The writer table compares whole documents, so member order, nulls and
 * escapes count too.
 */
#include "proto/json_forms.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quolm::proto {
namespace {

// Malformed text makes parse() throw, so a typo in a row shows up as an exception and not as a
// reader's rejection.
framework::InvokeBody args(std::string_view text) { return nlohmann::json::parse(text); }

// Puts success and failure in one string, so a table row needs a single expected column. The value
// itself is dropped here; ReadValues covers it.
template <class T>
std::string rejection(const Result<T>& r) {
  return r ? "<read>" : r.error().message;
}

// The command name has to match the one given to the reader: `set_wireguard_status` with reason
// "r" gives "invalid args `config` for command `set_wireguard_status`: r".
std::string wrap(std::string_view command, std::string_view reason) {
  return "invalid args `config` for command `" + std::string(command) + "`: " + std::string(reason);
}

TEST(JsonForms, ReadingTable) {
  const std::string cfg = "set_wireguard_configuration";
  const std::string opt = "set_wireguard_optional";
  const std::string upd = "update_wireguard_configuration";
  const std::string tog = "set_wireguard_status";
  // Each lambda ties one reader to its command name, which the expected text must repeat. They
  // hold the names by reference, so the strings have to stay in scope while the rows are built.
  auto configuration = [&](std::string_view text) {
    return rejection(read_wireguard_configuration_arg(args(text), cfg));
  };
  auto optional = [&](std::string_view text) { return rejection(read_optional_configuration_arg(args(text), opt)); };
  auto update = [&](std::string_view text) { return rejection(read_update_key_request_arg(args(text), upd)); };
  auto toggle = [&](std::string_view text) { return rejection(read_toggle_arg(args(text), tog)); };

  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Missing fields are reported in member order, but wrong values in key order: nlohmann::json
  // sorts object keys, so a null `addresses` is reported before a numeric `endpoint`. The array
  // form is positional and needs exactly five elements, with null standing for an absent nested
  // record. The mtu rows sit on the i32 edges: 2147483647 is read, 2147483648 is refused as a
  // value, and 1420.0 is refused as a type although it is whole.
  const Case cases[] = {
      {"minimal configuration", configuration(R"({"config":{"endpoint":"e","addresses":[],"dns":[]}})"), "<read>"},
      {"nulls for nested", configuration(R"({"config":{"endpoint":"e","addresses":[],"dns":[],"keypair":null,"location":null}})"),
       "<read>"},
      {"unknown member skipped", configuration(R"({"config":{"endpoint":"e","addresses":[],"dns":[],"zzz":1}})"),
       "<read>"},
      {"capital E is unknown", configuration(R"({"config":{"Endpoint":"e","addresses":[],"dns":[]}})"),
       wrap(cfg, "missing field `endpoint`")},
      {"first missing in member order", configuration(R"({"config":{}})"), wrap(cfg, "missing field `endpoint`")},
      {"wrong value sorting first", configuration(R"({"config":{"endpoint":5,"addresses":null,"dns":[]}})"),
       wrap(cfg, "invalid type: null, expected a sequence")},
      {"list element not a string", configuration(R"({"config":{"endpoint":"e","addresses":[1],"dns":[]}})"),
       wrap(cfg, "invalid type: integer `1`, expected a string")},
      {"nested failure unchanged",
       configuration(R"({"config":{"endpoint":"e","addresses":[],"dns":[],"keypair":{"private_key":"p"}}})"),
       wrap(cfg, "missing field `public_key`")},
      {"nested wrong kind", configuration(R"({"config":{"endpoint":"e","addresses":[],"dns":[],"location":"x"}})"),
       wrap(cfg, "invalid type: string \"x\", expected struct LocationInfo")},
      {"array form", configuration(R"({"config":["e",["a"],["k","p"],[],null]})"), "<read>"},
      {"array too short", configuration(R"({"config":["e",[],null,[]]})"),
       wrap(cfg, "invalid length 4, expected struct WireGuardConfiguration with 5 elements")},
      {"array too long", configuration(R"({"config":["e",[],null,[],null,1]})"),
       wrap(cfg, "invalid length 6, expected fewer elements in array")},
      {"config missing", configuration(R"({})"), wrap(cfg, "command " + cfg + " missing required key config")},
      {"toggle null", toggle(R"({"config":null})"), wrap(tog, "invalid type: null, expected struct Toggle")},
      {"toggle empty array", toggle(R"({"config":[]})"),
       wrap(tog, "invalid length 0, expected struct Toggle with 1 element")},
      {"toggle one-element array", toggle(R"({"config":[true]})"), "<read>"},
      {"toggle string", toggle(R"({"config":{"enabled":"true"}})"),
       wrap(tog, "invalid type: string \"true\", expected a boolean")},
      {"mtu at i32 max", optional(R"({"config":{"dns":[],"mtu":2147483647}})"), "<read>"},
      {"mtu above i32", optional(R"({"config":{"dns":[],"mtu":2147483648}})"),
       wrap(opt, "invalid value: integer `2147483648`, expected i32")},
      {"mtu below i32", optional(R"({"config":{"dns":[],"mtu":-2147483649}})"),
       wrap(opt, "invalid value: integer `-2147483649`, expected i32")},
      {"mtu whole float", optional(R"({"config":{"dns":[],"mtu":1420.0}})"),
       wrap(opt, "invalid type: floating point `1420.0`, expected i32")},
      {"mtu null", optional(R"({"config":{"dns":[],"mtu":null,"allow_lan":null}})"), "<read>"},
      {"allow_lan number", optional(R"({"config":{"dns":[],"allow_lan":1}})"),
       wrap(opt, "invalid type: integer `1`, expected a boolean")},
      {"update empty ipv6", update(R"({"config":{"private_key":"k","ipv4":"4","ipv6":""}})"), "<read>"},
      {"update without ipv6", update(R"({"config":{"private_key":"k","ipv4":"4"}})"),
       wrap(upd, "missing field `ipv6`")},
      {"bytes payload", rejection(read_toggle_arg(framework::InvokeBody(std::vector<std::uint8_t>{1}), tog)),
       wrap(tog, "command " + tog + " expected a value for key config but the IPC call used a bytes payload")},
  };
  // The readers have already run while the array was built; this loop just compares. EXPECT keeps
  // going after a mismatch, and the trace says which row it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(JsonForms, ReadValues) {
  // Pins the positions of the array form: endpoint, addresses, keypair, dns, location. The nested
  // records may each take either form, here an array for the key pair and an object for the
  // location.
  auto cfg = read_wireguard_configuration_arg(args(R"({"config":["e",["a"],["k","p"],["d"],{"name":"n","location":"l"}]})"),
                                              "set_wireguard_configuration");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->keypair, (KeyPair{"k", "p"}));
  EXPECT_EQ(cfg->location, (LocationInfo{"n", "l"}));
  // A negative port is read as it stands, since the reader checks the type and not the port range.
  // The mtu left out of the object stays unset.
  auto opt = read_optional_configuration_arg(args(R"({"config":{"dns":["1"],"listen_port":-5,"allow_lan":false}})"),
                                             "set_wireguard_optional");
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->listen_port, -5);
  EXPECT_EQ(opt->allow_lan, false);
  EXPECT_FALSE(opt->mtu);
  // The input names the public key first and the private key second, which fixes the member order
  // that the positional `["k","p"]` above relies on.
  auto key = read_key_pair_object(json::from_nlohmann(nlohmann::json::parse(R"({"public_key":"a","private_key":"b"})")));
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (KeyPair{"a", "b"}));
  // This reader takes an object only: the two-element array that is accepted as a nested keypair
  // is refused here.
  EXPECT_FALSE(read_key_pair_object(json::from_nlohmann(nlohmann::json::parse(R"(["a","b"])"))));
}

TEST(JsonForms, WritersKeepMemberOrder) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Leaves several members unset on purpose, so the "configuration" row shows how they are
  // written: the unset numbers become null, while allow_lan becomes false.
  GetWireGuardConfigurationResponse inner;
  inner.public_key = "pk";
  inner.dns = {"1.1.1.1"};
  inner.mtu = -1;
  const Case cases[] = {
      {"response defaults", serialize_response(Response{true, {}, false, {}}),
       R"({"status":true,"message":null,"heartbeat":false,"kill_switch":null})"},
      {"escapes", serialize_response(Response{false, "a\n\"b\"\x01/\xC3\xA9", true, false}),
       "{\"status\":false,\"message\":\"a\\n\\\"b\\\"\\u0001/\xC3\xA9\",\"heartbeat\":true,\"kill_switch\":false}"},
      {"stats at u64 max",
       serialize_tunnel_stats(TunnelStats{true, UINT64_MAX, false, UINT64_MAX, 0, {}, "k"}),
       R"({"connected":true,"last_handshake_age_seconds":18446744073709551615,"has_handshake":false,"rx_bytes":18446744073709551615,"tx_bytes":0,"endpoint":null,"peer_public_key":"k"})"},
      {"initial state", serialize_initial_state(WireGuardInitialState{true, {}}),
       R"({"kill_switch":true,"auto_restart":null})"},
      {"no configuration", serialize_configuration_response({}), R"({"config":null})"},
      {"configuration", serialize_configuration_response({inner}),
       R"({"config":{"public_key":"pk","dns":["1.1.1.1"],"listen_port":null,"persistent_keepalive":null,"mtu":-1,"endpoint_port":null,"allow_lan":false}})"},
      {"value form sorted", response_to_json_value(Response{true, "m", false, {}}).dump(),
       R"({"heartbeat":false,"kill_switch":null,"message":"m","status":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace quolm::proto
