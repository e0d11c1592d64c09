/*
 * Turns tunnel facts into JSON payloads and emits them as application events. The info and error
 * emitters log a failed delivery, while the flag emitter drops it. A delivered info event also
 * feeds the state shared with the tunnel watcher.
 */
#include "src/ipc/wireguard_ipc/app_emit.hpp"

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/log.hpp"
#include "src/ipc/windows_ipc/tunnel_watcher.hpp"

namespace quolm::wireguard_ipc {

nlohmann::json to_json(const WireguardInfoPayload& payload) { return nlohmann::json{{"status", payload.status}}; }

nlohmann::json to_json(const WireguardErrorPayload& payload) {
  // nlohmann keeps members sorted by name, which is also the record's order: command, message.
  return nlohmann::json{{"command", payload.command}, {"message", payload.message}};
}

void emit_wireguard_info(framework::App& app, bool status) {
  const WireguardInfoPayload payload{status};
  if (auto sent = app.emit(kWireguardInfoEvent, to_json(payload)); !sent) {
    QUOLM_ERROR(kEmitTarget, "Emit Wireguard {}", sent.error().message);
    return;
  }
  // Reached only after delivery. The watcher takes this value as its known state, so after a told
  // true, a poll that finds false counts as a change.
  windows_ipc::tunnel_switch_request(app.state())->told(status);
}

void emit_wireguard_error(framework::App& app, std::string_view command, std::string message) {
  const WireguardErrorPayload payload{std::string(command), std::move(message)};
  if (auto sent = app.emit(kWireguardErrorEvent, to_json(payload)); !sent) {
    QUOLM_ERROR(kEmitTarget, "Emit Wireguard error {}", sent.error().message);
  }
}

// The payload is a bare true or false, not an object with a member.
void emit_flag(framework::App& app, std::string_view event, bool value) {
  (void)app.emit(event, nlohmann::json(value));
}

}  // namespace quolm::wireguard_ipc
