#pragma once
// Tunnel-service watcher: whether the tunnel's own service runs, read from the service manager
// (not asked of the tunnel service), reported as "wireguard-info" {status} and "tunnel-status".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "framework/invoke.hpp"
#include "framework/state.hpp"

namespace quolm::framework {
class App;
}

namespace quolm::windows_ipc {

inline constexpr std::string_view kTunnelWatcherTarget = "quolm_desktop_app_lib::ipc::windows_ipc::tunnel_watcher";
inline constexpr std::string_view kTunnelWatcherThread = "quolm-tunnel-watcher";
inline constexpr std::string_view kTunnelServiceName = "WireGuardTunnel$QuolmVPN";
inline constexpr std::chrono::milliseconds kTunnelPollInterval{2000};

enum class TunnelServiceState {
  Running = 0,     // the service runs
  NotRunning = 1,  // any other state, or no such service
  QueryFailed = 2  // the service manager could not be asked, or refused access to the service
};

// One query of the service manager (see tunnel_query.hpp). Blocking. Thread: any.
TunnelServiceState query_tunnel_service();

// A switch of the tunnel that the service accepted, kept for the watcher: its next observation of
// the requested state is reported even when it equals its last report. The tunnel may have gone
// there and back between two polls (up and down again within a second), and the interface holds
// its switch until a report says where the tunnel is. Thread: any.
class TunnelSwitchRequest {
 public:
  struct Pending {
    std::uint64_t ticket;
    bool running;
  };

  void accepted(bool running) {
    std::lock_guard lock(mutex_);
    pending_ = Pending{++tickets_, running};
  }
  std::optional<Pending> pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }
  // Done with the request of `ticket`, unless a later one replaced it meanwhile.
  void reported(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (pending_ && pending_->ticket == ticket) pending_.reset();
  }

  // The interface was told the tunnel's state ("wireguard-info" from any sender: a configuration
  // the service took says "up" at once). The watcher judges its next change against this, so a
  // tunnel that came up and went again between two polls is still reported down.
  void told(bool running) {
    std::lock_guard lock(mutex_);
    told_ = running;
  }
  std::optional<bool> take_told() {
    std::lock_guard lock(mutex_);
    return std::exchange(told_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Pending> pending_;
  std::optional<bool> told_;
  std::uint64_t tickets_ = 0;
};

// The application's one instance, shared by the switching command and the watcher. Thread: any.
inline std::shared_ptr<TunnelSwitchRequest> tunnel_switch_request(framework::StateRegistry& registry) {
  if (auto existing = registry.try_get<TunnelSwitchRequest>()) return existing;
  registry.manage(std::make_shared<TunnelSwitchRequest>());
  return registry.try_get<TunnelSwitchRequest>();
}

using TunnelQuery = std::function<TunnelServiceState()>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct TunnelWatcherOptions {
  TunnelQuery query = query_tunnel_service;
  std::chrono::milliseconds period = kTunnelPollInterval;
  Sleeper sleep;          // default: the thread sleeps
  std::stop_token stop;   // the program never stops the watcher; tests do
};

// The watcher thread's body: query at once, then after every query a pause of `period`. Sends the
// two events on each change of the known running state (the first known state is a change; the
// known state is also what any "wireguard-info" last told the interface), and
// once for the first state that matches an accepted switch (TunnelSwitchRequest) whose request
// came before the query; failed queries are skipped. Returns only when `stop` is requested.
void tunnel_watcher_loop(framework::App& app, TunnelWatcherOptions options = {});


// Command refresh_tunnel_status: queries on the blocking pool and sends both events whenever the
// state is known, changed or not. Answers null, never rejects. Takes the invoke over and starts
// its own task on the application's runtime (Thread: main).
void refresh_tunnel_status(framework::Invoke invoke, TunnelQuery query = query_tunnel_service);

}  // namespace quolm::windows_ipc
