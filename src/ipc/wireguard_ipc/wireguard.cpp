/*
 * Runs the interface's tunnel commands as coroutines on the application's runtime and turns the
 * service's replies into answers and events. The public functions at the end hand a file-local
 * task to start; a typical task reads its argument, fetches IpcState, awaits a service call and
 * then resolves or rejects the invoke. Two kinds of failure stay apart: a call that brings no
 * reply rejects, while a reply with status false still resolves with that reply. The ping, status
 * and statistics queries go through call_with_transport_retry; the other service calls are made
 * once.
 */
#include "src/ipc/wireguard_ipc/wireguard.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/args.hpp"
#include "proto/json_forms.hpp"
#include "src/ipc/windows_ipc/tunnel_watcher.hpp"
#include "src/ipc/wireguard_ipc/app_emit.hpp"

namespace quolm::wireguard_ipc {

namespace {

using framework::Invoke;
using utils::IpcState;

constexpr std::string_view kStateField = "state";
constexpr std::string_view kDefaultConfigurationFailure = "Failed to apply WireGuard configuration";
constexpr std::string_view kDefaultStatusFailure = "Failed to change VPN state";

// IpcState for this command, or the framework's rejection (no line, no event).
std::shared_ptr<IpcState> take_state(Invoke& invoke) {
  auto state = invoke.app->state().get<IpcState>(kStateField, invoke.command);
  if (!state) {
    // The answer goes out here, so a caller that gets null must return without answering again.
    invoke.resolver.reject_text(state.error().message);
    return nullptr;
  }
  // The task holds this shared_ptr in its coroutine frame, which keeps IpcState alive while a
  // service call is awaited; call_with_transport_retry has only a reference to it.
  return *state;
}

// An argument, or the invalid-args rejection.
template <class T>
std::optional<T> take(Invoke& invoke, Result<T> arg) {
  if (!arg) {
    // As in take_state, an empty result means that the invoke is already answered.
    invoke.resolver.reject_text(arg.error().message);
    return std::nullopt;
  }
  return std::move(*arg);
}

// Rejects with a JSON object where reject_text gives a bare message. It neither logs nor emits; a
// command that wants either does it itself.
void reject_with_record(Invoke& invoke, std::string message) {
  invoke.resolver.reject(proto::response_to_json_value(failure_record(std::move(message))));
}

// A body is a plain function that takes the Invoke by value, so the coroutine frame owns it after
// the dispatcher has returned.
void start(Invoke invoke, asio::awaitable<void> (*body)(Invoke)) {
  auto& runtime = invoke.app->runtime();
  // Copied in a statement of its own: function arguments have no fixed evaluation order, so
  // reading invoke.command beside the move in the call below could see an emptied string.
  std::string name = invoke.command;
  runtime.co_spawn(std::move(name), body(std::move(invoke)));
}

// --- configuration and switching ---

asio::awaitable<void> set_wireguard_configuration_task(Invoke invoke) {
  constexpr std::string_view kCommand = "set_wireguard_configuration";
  // The argument is checked before the state, so when both are bad the caller gets the argument's
  // rejection.
  auto config = take(invoke, proto::read_wireguard_configuration_arg(invoke.body, kCommand));
  if (!config) co_return;
  auto state = take_state(invoke);
  if (!state) co_return;
  auto& app = *invoke.app;

  QUOLM_TRACE(kTarget, "set_wireguard_configuration: called");
  // One attempt: a transport error here is reported at once, without the second try and the
  // reset_ipc_client step that the status query gets.
  auto reply = co_await utils::get_ipc_client(*state).setConfiguration(std::move(*config));
  if (!reply) {
    QUOLM_ERROR(kTarget, "set_wireguard_configuration: error: {}", reply.error().to_string());
    // The event gets the message before the rejection below moves it out; in the other order it
    // would be sent with a moved-from string.
    emit_wireguard_error(app, kCommand, reply.error().message);
    reject_with_record(invoke, std::move(reply.error().message));
    co_return;
  }
  if (reply->status) {
    emit_wireguard_info(app, true);
  } else {
    // The default text goes to the log and the event only; the answer stays as the service sent it.
    std::string failure = reply->message.value_or(std::string(kDefaultConfigurationFailure));
    QUOLM_ERROR(kTarget, "set_wireguard_configuration: service reported failure: {}", failure);
    emit_wireguard_error(app, kCommand, std::move(failure));
  }
  invoke.resolver.resolve_json(proto::serialize_response(*reply));
}

asio::awaitable<void> set_wireguard_status_task(Invoke invoke) {
  constexpr std::string_view kCommand = "set_wireguard_status";
  auto toggle = take(invoke, proto::read_toggle_arg(invoke.body, kCommand));
  if (!toggle) co_return;
  auto state = take_state(invoke);
  if (!state) co_return;
  auto& app = *invoke.app;

  QUOLM_TRACE(kTarget, "set_wireguard_status: enabled={}", toggle->enabled);
  // The toggle is passed as a copy and not moved, because toggle->enabled is read again after the
  // reply.
  auto reply = co_await utils::get_ipc_client(*state).toggleVPN(*toggle);
  if (!reply) {
    QUOLM_ERROR(kTarget, "set_wireguard_status: error: {}", reply.error().message);
    emit_wireguard_error(app, kCommand, reply.error().message);
    reject_with_record(invoke, std::move(reply.error().message));
    co_return;
  }
  if (reply->status) {
    // The new tunnel state reaches the interface through the watchers; the tunnel watcher
    // reports it even when the tunnel got there and back between two of its polls.
    windows_ipc::tunnel_switch_request(app.state())->accepted(toggle->enabled);
    QUOLM_TRACE(kTarget, "set_wireguard_status: request accepted; status will follow via watchStatus");
  } else {
    std::string failure = reply->message.value_or(std::string(kDefaultStatusFailure));
    QUOLM_ERROR(kTarget, "set_wireguard_status: service reported failure: {}", failure);
    emit_wireguard_error(app, kCommand, std::move(failure));
  }
  invoke.resolver.resolve_json(proto::serialize_response(*reply));
}

// Answers at once, without an argument, IpcState or a service call. The co_return is what makes
// the function a coroutine, so that it fits the body type start expects.
asio::awaitable<void> activate_network_extension_task(Invoke invoke) {
  proto::Response accepted;
  accepted.status = true;
  invoke.resolver.resolve_json(proto::serialize_response(accepted));
  co_return;
}

// --- queries ---

asio::awaitable<void> ping_service_task(Invoke invoke) {
  auto state = take_state(invoke);
  if (!state) co_return;
  // The reply type is spelled out because it cannot be deduced from a function pointer passed for
  // a std::function parameter.
  auto reply = co_await call_with_transport_retry<proto::Response>(*state, "ping_service", get_status_call);
  if (!reply) {
    invoke.resolver.reject_text(reply.error());
    co_return;
  }
  invoke.resolver.resolve(nullptr);  // whatever the reply says: the service answered
}

asio::awaitable<void> get_wireguard_status_task(Invoke invoke) {
  auto state = take_state(invoke);
  if (!state) co_return;
  QUOLM_TRACE(kTarget, "get_wireguard_status: called");
  auto reply = co_await call_with_transport_retry<proto::Response>(*state, "get_wireguard_status", get_status_call);
  if (!reply) {
    // The helper logs a failed second attempt itself; a first failure with a non-transport code
    // arrives here without a log line.
    reject_with_record(invoke, std::move(reply.error()));
    co_return;
  }
  // Emits whatever status the reply holds, false included, while set_wireguard_configuration sends
  // this event only with true.
  emit_wireguard_info(*invoke.app, reply->status);
  invoke.resolver.resolve_json(proto::serialize_response(*reply));
}

// Takes the same path as get_wireguard_status, but emits no event and rejects with the bare
// message instead of a failure record.
asio::awaitable<void> get_tunnel_stats_task(Invoke invoke) {
  auto state = take_state(invoke);
  if (!state) co_return;
  QUOLM_TRACE(kTarget, "get_tunnel_stats: called");
  auto reply =
      co_await call_with_transport_retry<proto::TunnelStats>(*state, "get_tunnel_stats", get_tunnel_stats_call);
  if (!reply) {
    invoke.resolver.reject_text(reply.error());
    co_return;
  }
  invoke.resolver.resolve_json(proto::serialize_tunnel_stats(*reply));
}

asio::awaitable<void> get_wireguard_configuration_task(Invoke invoke) {
  auto state = take_state(invoke);
  if (!state) co_return;
  QUOLM_TRACE(kTarget, "get_wireguard_configuration: called");
  // Asked once, without the retry. The temporary client lives until the end of the full
  // expression, so it outlasts the awaited call.
  auto reply = co_await utils::get_ipc_client(*state).getConfiguration(proto::Empty{});
  if (!reply) {
    QUOLM_ERROR(kTarget, "get_wireguard_configuration: error: {}", reply.error().message);
    reject_with_record(invoke, std::move(reply.error().message));
    co_return;
  }
  invoke.resolver.resolve_json(proto::serialize_configuration_response(*reply));
}

asio::awaitable<void> get_initial_state_task(Invoke invoke) {
  auto state = take_state(invoke);
  if (!state) co_return;
  QUOLM_TRACE(kTarget, "get_initial_state: called");
  auto reply = co_await utils::get_ipc_client(*state).getInitialState(proto::Empty{});
  if (!reply) {
    QUOLM_ERROR(kTarget, "get_initial_state: error: {}", reply.error().message);
    // Bare text here, where get_wireguard_configuration rejects with a record: the interface has
    // to handle the two differently.
    invoke.resolver.reject_text(reply.error().message);
    co_return;
  }
  invoke.resolver.resolve_json(proto::serialize_initial_state(*reply));
}

// --- settings ---

// One call with the cached client; the reply passed on whatever its status; a failed call logged
// with its message only and rejected with the failure record.
void answer_setting(Invoke& invoke, std::string_view command, proto::CallResult<proto::Response> reply) {
  // The reply was taken by value, so its message can be logged first and then moved into the
  // record. No event is emitted for a setting; the interface learns the outcome from the answer.
  if (!reply) {
    QUOLM_ERROR(kTarget, "{}: error: {}", command, reply.error().message);
    reject_with_record(invoke, std::move(reply.error().message));
    return;
  }
  invoke.resolver.resolve_json(proto::serialize_response(*reply));
}

asio::awaitable<void> update_wireguard_configuration_task(Invoke invoke) {
  constexpr std::string_view kCommand = "update_wireguard_configuration";
  auto request = take(invoke, proto::read_update_key_request_arg(invoke.body, kCommand));
  if (!request) co_return;
  auto state = take_state(invoke);
  if (!state) co_return;
  // Nothing of the argument is logged: it holds the private key.
  QUOLM_TRACE(kTarget, "update_wireguard_configuration: called");
  auto reply = co_await utils::get_ipc_client(*state).updateConfigurationKeyIP(std::move(*request));
  answer_setting(invoke, kCommand, std::move(reply));
}

asio::awaitable<void> set_wireguard_optional_task(Invoke invoke) {
  constexpr std::string_view kCommand = "set_wireguard_optional";
  auto config = take(invoke, proto::read_optional_configuration_arg(invoke.body, kCommand));
  if (!config) co_return;
  auto state = take_state(invoke);
  if (!state) co_return;
  QUOLM_TRACE(kTarget, "set_wireguard_optional: called");
  proto::OptionalConfigurationRequest request;
  request.config = std::move(*config);  // always present, also when every setting is absent
  auto reply = co_await utils::get_ipc_client(*state).setOptionalConfiguration(std::move(request));
  answer_setting(invoke, kCommand, std::move(reply));
}

using ToggleCall = asio::awaitable<proto::CallResult<proto::Response>> (proto::WireguardClient::*)(proto::Toggle) const;

// The two commands that pass their "status" argument to the service as a Toggle.
asio::awaitable<void> toggle_setting_task(Invoke invoke, std::string_view command, ToggleCall call) {
  // The command name is a string_view kept across the await, so callers must pass text that
  // outlives the task, such as the literals used below.
  auto status = take(invoke, framework::read_arg<bool>(invoke.body, command, "status"));
  if (!status) co_return;
  auto state = take_state(invoke);
  if (!state) co_return;
  QUOLM_TRACE(kTarget, "{}: status={}", command, *status);
  // A named local keeps the object behind the member-pointer call in this frame until the awaited
  // call has ended.
  const auto client = utils::get_ipc_client(*state);
  auto reply = co_await (client.*call)(proto::Toggle{*status});
  answer_setting(invoke, command, std::move(reply));
}

// Not a coroutine itself: it hands back the awaitable of toggle_setting_task, whose frame takes
// over the moved invoke.
asio::awaitable<void> set_kill_switch_task(Invoke invoke) {
  return toggle_setting_task(std::move(invoke), "set_kill_switch", &proto::WireguardClient::setKillSwitch);
}

// Any method passed this way must match ToggleCall exactly: const, taking a proto::Toggle and
// returning a proto::Response result.
asio::awaitable<void> set_auto_connect_startup_task(Invoke invoke) {
  return toggle_setting_task(std::move(invoke), "set_auto_connect_startup",
                             &proto::WireguardClient::setAutoConnectOnRestart);
}

// Reads no argument, so a missing IpcState is the only thing that rejects before the service is
// called.
asio::awaitable<void> remove_all_config_task(Invoke invoke) {
  auto state = take_state(invoke);
  if (!state) co_return;
  QUOLM_TRACE(kTarget, "remove_all_config: called");
  auto reply = co_await utils::get_ipc_client(*state).remove(proto::Empty{});
  answer_setting(invoke, "remove_all_config", std::move(reply));
}

}  // namespace

proto::Response failure_record(std::string message) {
  proto::Response record;
  record.status = false;
  record.message = std::move(message);
  return record;
}

// Decides whether call_with_transport_retry tries again. DeadlineExceeded can mean that the
// service did carry out the first call and only the reply was late, so an attempt used with the
// retry must bear being run twice. Unavailable, for example, leads to a second attempt, while a
// code outside these four ends with its message at once.
bool is_transport_code(proto::Code code) {
  return code == proto::Code::kUnknown || code == proto::Code::kDeadlineExceeded || code == proto::Code::kAborted ||
         code == proto::Code::kUnavailable;
}

// The client comes by value, so it stays in this frame during the call and goes with it. After
// reset_ipc_client the first attempt therefore holds no copy of the old client.
asio::awaitable<proto::CallResult<proto::Response>> get_status_call(proto::WireguardClient client) {
  co_return co_await client.getStatus(proto::Empty{});
}

asio::awaitable<proto::CallResult<proto::TunnelStats>> get_tunnel_stats_call(proto::WireguardClient client) {
  co_return co_await client.getTunnelStats(proto::Empty{});
}

// A task given to start must take exactly one Invoke; one that needs more, like
// toggle_setting_task, gets a small adapter such as set_kill_switch_task.
void set_wireguard_configuration(Invoke invoke) { start(std::move(invoke), set_wireguard_configuration_task); }
void set_wireguard_status(Invoke invoke) { start(std::move(invoke), set_wireguard_status_task); }
void activate_network_extension(Invoke invoke) { start(std::move(invoke), activate_network_extension_task); }
void ping_service(Invoke invoke) { start(std::move(invoke), ping_service_task); }
void get_wireguard_status(Invoke invoke) { start(std::move(invoke), get_wireguard_status_task); }
void get_tunnel_stats(Invoke invoke) { start(std::move(invoke), get_tunnel_stats_task); }
void get_wireguard_configuration(Invoke invoke) { start(std::move(invoke), get_wireguard_configuration_task); }
void get_initial_state(Invoke invoke) { start(std::move(invoke), get_initial_state_task); }
void update_wireguard_configuration(Invoke invoke) { start(std::move(invoke), update_wireguard_configuration_task); }
void set_wireguard_optional(Invoke invoke) { start(std::move(invoke), set_wireguard_optional_task); }
void set_kill_switch(Invoke invoke) { start(std::move(invoke), set_kill_switch_task); }
void set_auto_connect_startup(Invoke invoke) { start(std::move(invoke), set_auto_connect_startup_task); }
void remove_all_config(Invoke invoke) { start(std::move(invoke), remove_all_config_task); }

}  // namespace quolm::wireguard_ipc
