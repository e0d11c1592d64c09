#pragma once
// The connector of every service channel: opens the tunnel service's pipe,
// waits while it is busy, and hands it over only once its server passed the
// pipe-server check. No byte reaches a server that failed the check.

#include <chrono>
#include <string>

#include <asio/awaitable.hpp>

#include "proto/channel.hpp"

namespace quolm::ipc {

// The build-time pipe (a socket path on Linux); the test build may take it
// from the environment.
std::string service_pipe_name();
std::string default_service_pipe_name();

struct ConnectorTiming {
  std::chrono::milliseconds busy_interval{50};
  // After this long of busy answers the attempt fails with the busy error.
  std::chrono::milliseconds busy_limit{20'000};
};

// One connection attempt. Runs on the calling coroutine's executor; the
// server check blocks that thread while it runs.
asio::awaitable<proto::ConnectResult> open_service_pipe(ConnectorTiming timing = {});

// open_service_pipe as a channel's connector.
proto::Connector service_pipe_connector(ConnectorTiming timing = {});

}  // namespace quolm::ipc
