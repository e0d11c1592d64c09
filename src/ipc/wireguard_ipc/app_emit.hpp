#pragma once
// The tunnel events and their emitters. Every event goes to all targets of the application
// (each web view and the application's own listeners). Thread: any.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quolm::framework {
class App;
}

namespace quolm::wireguard_ipc {

inline constexpr std::string_view kEmitTarget = "quolm_desktop_app_lib::ipc::wireguard_ipc::app_emit";

inline constexpr std::string_view kWireguardInfoEvent = "wireguard-info";
inline constexpr std::string_view kWireguardErrorEvent = "wireguard-error";
inline constexpr std::string_view kServiceReachableEvent = "service-reachable";
inline constexpr std::string_view kKillSwitchStatusEvent = "kill-switch-status";
inline constexpr std::string_view kTunnelStatusEvent = "tunnel-status";

struct WireguardInfoPayload {
  bool status = false;
};

struct WireguardErrorPayload {
  std::string command;
  std::string message;
};

// {"status":bool}
nlohmann::json to_json(const WireguardInfoPayload& payload);
// {"command":text,"message":text}
nlohmann::json to_json(const WireguardErrorPayload& payload);

// Sends "wireguard-info" {status}. A failed emission is logged ("Emit Wireguard {}") and
// otherwise ignored: the caller goes on as if it had been delivered. A delivered one is what the
// tunnel watcher compares its next poll with (TunnelSwitchRequest::told).
void emit_wireguard_info(framework::App& app, bool status);

// Sends "wireguard-error" {command, message}; a failure is logged ("Emit Wireguard error {}").
void emit_wireguard_error(framework::App& app, std::string_view command, std::string message);

// Sends a boolean event ("service-reachable", "kill-switch-status", "tunnel-status") whose
// failed delivery is ignored without a log line.
void emit_flag(framework::App& app, std::string_view event, bool value);

}  // namespace quolm::wireguard_ipc
