#include "src/ipc/windows_ipc/tunnel_watcher.hpp"

#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/log.hpp"
#include "src/ipc/wireguard_ipc/app_emit.hpp"
#include "src/utils/helpers.hpp"

namespace quolm::windows_ipc {

namespace {

void report(framework::App& app, bool running) {
  wireguard_ipc::emit_wireguard_info(app, running);
  wireguard_ipc::emit_flag(app, wireguard_ipc::kTunnelStatusEvent, running);
}

asio::awaitable<void> refresh_tunnel_status_task(framework::Invoke invoke, TunnelQuery query) {
  std::optional<TunnelServiceState> state;
  try {
    state = co_await utils::run_blocking_job(invoke.app->runtime(), std::move(query));
  } catch (const std::exception&) {
    // The blocking job failed: nothing is known, so nothing is reported.
  }
  if (state && *state != TunnelServiceState::QueryFailed) report(*invoke.app, *state == TunnelServiceState::Running);
  invoke.resolver.resolve(nullptr);
}

}  // namespace

void tunnel_watcher_loop(framework::App& app, TunnelWatcherOptions options) {
  const Sleeper sleep = options.sleep ? options.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  const auto requests = tunnel_switch_request(app.state());
  std::optional<bool> known;  // this thread's alone
  while (!options.stop.stop_requested()) {
    // Read before the query: a query that began before the switch was accepted may have seen
    // the state from before it.
    const auto request = requests->pending();
    if (const auto told = requests->take_told()) known = *told;
    const TunnelServiceState state = options.query();
    if (state != TunnelServiceState::QueryFailed) {
      const bool running = state == TunnelServiceState::Running;
      const bool requested = request && request->running == running;
      if (known != running || requested) {
        // Updated before sending, so a change is reported once even when sending fails.
        known = running;
        if (requested) requests->reported(request->ticket);
        QUOLM_DEBUG(kTunnelWatcherTarget, "tunnel watcher: tunnel service running = {}", running);
        report(app, running);
      }
    }
    sleep(options.period);
  }
}

void refresh_tunnel_status(framework::Invoke invoke, TunnelQuery query) {
  auto& runtime = invoke.app->runtime();
  runtime.co_spawn("refresh_tunnel_status", refresh_tunnel_status_task(std::move(invoke), std::move(query)));
}

}  // namespace quolm::windows_ipc
