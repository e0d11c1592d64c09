#pragma once
// Status watcher: keeps the service's status stream (watchStatus) open on a thread and runtime of
// its own and turns it into "service-reachable" and "kill-switch-status". Every pass builds its own
// endpoint, channel and client (so a new pipe and pipe-server check); the shared client of the
// commands is never touched.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "proto/channel.hpp"

namespace quolm::framework {
class App;
}

namespace quolm::wireguard_ipc {

inline constexpr std::string_view kStatusWatcherThread = "quolm-status-watcher";

struct StatusWatcherTiming {
  std::chrono::milliseconds item_deadline{15'000};  // counted afresh for every item
  std::chrono::milliseconds pause{3'000};           // before the next connection attempt
};

struct StatusWatcherOptions {
  StatusWatcherTiming timing;
  std::function<tl::expected<proto::Endpoint, std::string>()> build_endpoint;  // default: build_ipc_endpoint
  std::function<proto::Connector()> connector;                                 // default: the service pipe
  std::stop_token stop;  // the program never stops the watcher; tests do
};

// The thread's body: a single-threaded runtime running status_watcher_loop. Returns only when the
// runtime cannot be built (error "status watcher: failed to build runtime: {}"), or on `stop`.
void run_status_watcher(framework::App& app, StatusWatcherOptions options = {});

// One connection attempt per pass, forever (until `stop`). Runs on the caller's executor.
asio::awaitable<void> status_watcher_loop(framework::App& app, StatusWatcherOptions options);


}  // namespace quolm::wireguard_ipc
