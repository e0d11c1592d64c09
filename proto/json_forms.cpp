/*
 * Converts between JSON and the configuration and status types that commands exchange. On the way
 * in, a read_*_arg function asks framework::read_arg for its type, and the ValueReader
 * specialisations describe each record as a list of named fields bound to a fresh object, which is
 * returned only if read_record succeeds. On the way out, the serialize functions build text with
 * json::Writer, while response_to_json_value builds an nlohmann value. Field names are spelled out
 * on both sides, so a renamed member has to be changed in each place that lists it.
 */
#include "proto/json_forms.hpp"

#include <array>

#include "framework/args.hpp"
#include "framework/json/write.hpp"

namespace quolm::json {

Result<proto::KeyPair> ValueReader<proto::KeyPair>::read(const Node& value, Mode mode) {
  proto::KeyPair out;
  // Each entry ties a JSON name to a member of `out`, so `out` has to exist before this list and
  // outlive read_record.
  const std::array fields = {field("public_key", out.public_key, mode), field("private_key", out.private_key, mode)};
  if (auto ok = read_record(value, mode, {"struct KeyPair", "struct KeyPair with 2 elements"}, fields); !ok) {
    // The error is passed on unchanged, and a partly filled `out` is dropped with it.
    return tl::unexpected(ok.error());
  }
  return out;
}

Result<proto::LocationInfo> ValueReader<proto::LocationInfo>::read(const Node& value, Mode mode) {
  proto::LocationInfo out;
  const std::array fields = {field("name", out.name, mode), field("location", out.location, mode)};
  // The two texts describe the expected type. The number in the second has to follow the length of
  // `fields` when a member is added.
  if (auto ok = read_record(value, mode, {"struct LocationInfo", "struct LocationInfo with 2 elements"}, fields);
      !ok) {
    return tl::unexpected(ok.error());
  }
  return out;
}

Result<proto::WireGuardConfiguration> ValueReader<proto::WireGuardConfiguration>::read(const Node& value,
                                                                                       Mode mode) {
  proto::WireGuardConfiguration out;
  // std::array deduces a single element type here, so field() has to return the same type for
  // members of different types. That is what lets one list describe the whole record.
  const std::array fields = {field("endpoint", out.endpoint, mode), field("addresses", out.addresses, mode),
                             field("keypair", out.keypair, mode), field("dns", out.dns, mode),
                             field("location", out.location, mode)};
  if (auto ok = read_record(value, mode,
                            {"struct WireGuardConfiguration", "struct WireGuardConfiguration with 5 elements"}, fields);
      !ok) {
    return tl::unexpected(ok.error());
  }
  return out;
}

Result<proto::OptionalConfiguration> ValueReader<proto::OptionalConfiguration>::read(const Node& value, Mode mode) {
  proto::OptionalConfiguration out;
  // These six names are the ones write_get_configuration writes after public_key. Keep the two
  // lists in step, so that settings sent out can come back under the same names.
  const std::array fields = {field("dns", out.dns, mode),
                             field("listen_port", out.listen_port, mode),
                             field("persistent_keepalive", out.persistent_keepalive, mode),
                             field("mtu", out.mtu, mode),
                             field("endpoint_port", out.endpoint_port, mode),
                             field("allow_lan", out.allow_lan, mode)};
  if (auto ok = read_record(value, mode,
                            {"struct OptionalConfiguration", "struct OptionalConfiguration with 6 elements"}, fields);
      !ok) {
    return tl::unexpected(ok.error());
  }
  return out;
}

Result<proto::UpdateConfigPrivateKeyRequest> ValueReader<proto::UpdateConfigPrivateKeyRequest>::read(
    const Node& value, Mode mode) {
  proto::UpdateConfigPrivateKeyRequest out;
  // A new member needs its entry here and the count in the text below raised from 3; without the
  // entry it would keep its default value unnoticed.
  const std::array fields = {field("private_key", out.private_key, mode), field("ipv4", out.ipv4, mode),
                             field("ipv6", out.ipv6, mode)};
  if (auto ok = read_record(
          value, mode, {"struct UpdateConfigPrivateKeyRequest", "struct UpdateConfigPrivateKeyRequest with 3 elements"},
          fields);
      !ok) {
    return tl::unexpected(ok.error());
  }
  return out;
}

Result<proto::Toggle> ValueReader<proto::Toggle>::read(const Node& value, Mode mode) {
  proto::Toggle out;
  // Even a single flag is read as a record, so the value is an object with `enabled` and not a
  // bare boolean.
  const std::array fields = {field("enabled", out.enabled, mode)};
  if (auto ok = read_record(value, mode, {"struct Toggle", "struct Toggle with 1 element"}, fields); !ok) {
    return tl::unexpected(ok.error());
  }
  return out;
}

}  // namespace quolm::json

namespace quolm::proto {
namespace {

// Shared by the four read_*_arg functions below, so changing it affects the commands behind each
// of them.
constexpr std::string_view kArg = "config";

// Writes one complete object, so the writer must be where a value is due: at the start, or just
// after a key. Both configuration serialisers use it, which keeps their objects alike. It writes
// the public key and no private key.
void write_get_configuration(json::Writer& w, const GetWireGuardConfigurationResponse& m) {
  w.begin_object()
      .member("public_key", m.public_key)
      .member("dns", m.dns)
      .member("listen_port", m.listen_port)
      .member("persistent_keepalive", m.persistent_keepalive)
      .member("mtu", m.mtu)
      .member("endpoint_port", m.endpoint_port)
      .member("allow_lan", m.allow_lan)
      .end_object();
}

}  // namespace

// `command` is handed on along with the argument name; the decoding itself follows the ValueReader
// for the requested type.
Result<WireGuardConfiguration> read_wireguard_configuration_arg(const framework::InvokeBody& args,
                                                                std::string_view command) {
  return framework::read_arg<WireGuardConfiguration>(args, command, kArg);
}

Result<OptionalConfiguration> read_optional_configuration_arg(const framework::InvokeBody& args,
                                                              std::string_view command) {
  return framework::read_arg<OptionalConfiguration>(args, command, kArg);
}

Result<UpdateConfigPrivateKeyRequest> read_update_key_request_arg(const framework::InvokeBody& args,
                                                                  std::string_view command) {
  return framework::read_arg<UpdateConfigPrivateKeyRequest>(args, command, kArg);
}

Result<Toggle> read_toggle_arg(const framework::InvokeBody& args, std::string_view command) {
  return framework::read_arg<Toggle>(args, command, kArg);
}

Result<KeyPair> read_key_pair_object(const json::Node& object, json::Mode mode) {
  // Checked before read_value, so that a node of any other kind is refused with an error naming
  // struct KeyPair, whatever forms the record reader would accept.
  if (object.kind != json::Node::Kind::kObject) return json::invalid_type(object, "struct KeyPair");
  return json::read_value<KeyPair>(object, mode);
}

// Members appear in the order of the calls. The same four names are set again in
// response_to_json_value, so a change here belongs there too.
std::string serialize_response(const Response& m) {
  json::Writer w;
  w.begin_object()
      .member("status", m.status)
      .member("message", m.message)
      .member("heartbeat", m.heartbeat)
      .member("kill_switch", m.kill_switch)
      .end_object();
  return w.take();
}

std::string serialize_tunnel_stats(const TunnelStats& m) {
  json::Writer w;
  w.begin_object()
      .member("connected", m.connected)
      .member("last_handshake_age_seconds", m.last_handshake_age_seconds)
      .member("has_handshake", m.has_handshake)
      .member("rx_bytes", m.rx_bytes)
      .member("tx_bytes", m.tx_bytes)
      .member("endpoint", m.endpoint)
      .member("peer_public_key", m.peer_public_key)
      .end_object();
  // Taken only after end_object, when the text is a complete JSON value.
  return w.take();
}

std::string serialize_initial_state(const WireGuardInitialState& m) {
  json::Writer w;
  w.begin_object().member("kill_switch", m.kill_switch).member("auto_restart", m.auto_restart).end_object();
  return w.take();
}

std::string serialize_get_configuration_response(const GetWireGuardConfigurationResponse& m) {
  json::Writer w;
  write_get_configuration(w, m);
  return w.take();
}

// The `config` key is written in both cases: with no configuration its value is null, so a reader
// can tell an empty answer from a malformed one.
std::string serialize_configuration_response(const WireGuardConfigurationResponse& m) {
  json::Writer w;
  w.begin_object().key("config");
  if (m.config) {
    write_get_configuration(w, *m.config);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

// Holds the same members as serialize_response, but as a value that can be placed inside a larger
// document. nlohmann::json sorts object keys by default, so dumped text starts with heartbeat and
// not with status.
nlohmann::json response_to_json_value(const Response& m) {
  nlohmann::json value = nlohmann::json::object();
  value["status"] = m.status;
  // An absent message becomes an explicit null rather than a missing key. Both branches are
  // wrapped in nlohmann::json because the conditional operator needs a common type.
  value["message"] = m.message ? nlohmann::json(*m.message) : nlohmann::json(nullptr);
  value["heartbeat"] = m.heartbeat;
  value["kill_switch"] = m.kill_switch ? nlohmann::json(*m.kill_switch) : nlohmann::json(nullptr);
  return value;
}

}  // namespace quolm::proto
