#pragma once
// Tunnel-service watcher: whether the tunnel's own service runs, read from the service manager
// (not asked of the tunnel service), reported as "wireguard-info" {status} and "tunnel-status".

#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>

#include "framework/invoke.hpp"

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

using TunnelQuery = std::function<TunnelServiceState()>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct TunnelWatcherOptions {
  TunnelQuery query = query_tunnel_service;
  std::chrono::milliseconds period = kTunnelPollInterval;
  Sleeper sleep;          // default: the thread sleeps
  std::stop_token stop;   // the program never stops the watcher; tests do
};

// The watcher thread's body: query at once, then after every query a pause of `period`. Sends the
// two events on each change of the known running state (the first known state is a change);
// failed queries are skipped. Returns only when `stop` is requested.
void tunnel_watcher_loop(framework::App& app, TunnelWatcherOptions options = {});


// Command refresh_tunnel_status: queries on the blocking pool and sends both events whenever the
// state is known, changed or not. Answers null, never rejects. Takes the invoke over and starts
// its own task on the application's runtime (Thread: main).
void refresh_tunnel_status(framework::Invoke invoke, TunnelQuery query = query_tunnel_service);

}  // namespace quolm::windows_ipc
