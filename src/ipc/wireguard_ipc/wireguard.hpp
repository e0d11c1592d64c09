#pragma once
// The tunnel commands that talk to the tunnel service, and the transport retry rule.
//
// Each command function takes the invoke over and starts the command's task on the application's
// runtime (Runtime::co_spawn); the dispatcher calls it on the main thread and returns at once.
// The task reads its arguments, then IpcState (rejecting with the framework's texts before the
// body runs), then calls the service through the shared client and answers exactly once.
// Failure record = a Response {status false, message, heartbeat false, kill_switch absent}.

#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "framework/invoke.hpp"
#include "framework/log.hpp"
#include "proto/grpc_status.hpp"
#include "proto/messages.hpp"
#include "proto/wireguard_client.hpp"
#include "src/utils/app_ipc.hpp"

namespace quolm::wireguard_ipc {

inline constexpr std::string_view kTarget = "quolm_desktop_app_lib::ipc::wireguard_ipc::wireguard";

// --- configuration and switching (emit "wireguard-info" / "wireguard-error") ---
void set_wireguard_configuration(framework::Invoke invoke);  // {"config": WireGuardConfiguration}
void set_wireguard_status(framework::Invoke invoke);         // {"config": Toggle}
void activate_network_extension(framework::Invoke invoke);   // always {status true}

// --- queries ---
void ping_service(framework::Invoke invoke);                 // null | text; retried once
void get_wireguard_status(framework::Invoke invoke);         // Response | failure record; retried once
void get_tunnel_stats(framework::Invoke invoke);             // TunnelStats | text; retried once
void get_wireguard_configuration(framework::Invoke invoke);  // WireGuardConfigurationResponse | failure record
void get_initial_state(framework::Invoke invoke);            // WireGuardInitialState | text

// --- settings (one call, the reply passed on as it came) ---
void update_wireguard_configuration(framework::Invoke invoke);  // {"config": UpdateConfigPrivateKeyRequest}
void set_wireguard_optional(framework::Invoke invoke);          // {"config": OptionalConfiguration}
void set_kill_switch(framework::Invoke invoke);                 // {"status": bool}
void set_auto_connect_startup(framework::Invoke invoke);        // {"status": bool}
void remove_all_config(framework::Invoke invoke);

proto::Response failure_record(std::string message);

// --- the transport retry rule ---

// One call through the client it is given; the client copy is released when the call ends.
template <class Reply>
using Attempt = std::function<asio::awaitable<proto::CallResult<Reply>>(proto::WireguardClient)>;

// True for Unknown, DeadlineExceeded, Aborted and Unavailable.
bool is_transport_code(proto::Code code);

// Runs `attempt` with the shared client; after a transport code it warns, drops the cached client,
// and runs it once more, at once, on a newly built client. The outcome is the reply or the message
// of the last failed call's status (never a text of its own). Thread: any (a runtime task).
template <class Reply>
asio::awaitable<tl::expected<Reply, std::string>> call_with_transport_retry(utils::IpcState& state,
                                                                             std::string_view command,
                                                                             Attempt<Reply> attempt) {
  auto first = co_await attempt(utils::get_ipc_client(state));
  if (first) co_return std::move(*first);
  if (!is_transport_code(first.error().code)) co_return tl::unexpected(std::move(first.error().message));
  QUOLM_WARN(kTarget, "{}: transport error ({}), rebuilding channel and retrying once", command,
             proto::code_description(first.error().code));
  utils::reset_ipc_client(state);
  auto second = co_await attempt(utils::get_ipc_client(state));
  if (second) co_return std::move(*second);
  QUOLM_ERROR(kTarget, "{}: retry failed: {}", command, second.error().message);
  co_return tl::unexpected(std::move(second.error().message));
}

// The two attempts of the rule.
asio::awaitable<proto::CallResult<proto::Response>> get_status_call(proto::WireguardClient client);
asio::awaitable<proto::CallResult<proto::TunnelStats>> get_tunnel_stats_call(proto::WireguardClient client);

}  // namespace quolm::wireguard_ipc
