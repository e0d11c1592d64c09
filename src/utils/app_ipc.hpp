#pragma once
// The shared link state of the tunnel commands: the endpoint settings and
// one lazily built client, handed out as cheap copies.

#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "framework/guarded.hpp"
#include "framework/state.hpp"
#include "proto/channel.hpp"
#include "proto/wireguard_client.hpp"

namespace quolm::framework {
class App;
}

namespace quolm::utils {

// New endpoint settings for the service (the placeholder "http://localhost"
// gives scheme and authority; the transport is the service pipe), or
// "Error: {}" with the address parser's text.
tl::expected<proto::Endpoint, std::string> build_ipc_endpoint();

class IpcState {
 public:
  IpcState(proto::Endpoint endpoint, asio::any_io_executor executor, proto::Connector connector)
      : endpoint_(std::move(endpoint)), executor_(std::move(executor)), connector_(std::move(connector)) {}

  const proto::Endpoint& endpoint() const { return endpoint_; }

 private:
  friend proto::WireguardClient get_ipc_client(IpcState& state);
  friend void reset_ipc_client(IpcState& state);

  const proto::Endpoint endpoint_;
  const asio::any_io_executor executor_;
  const proto::Connector connector_;
  framework::Guarded<std::optional<proto::WireguardClient>> client_;
};

// Registers IpcState (connecting nothing) and logs the outcome.
// Thread: main, once, before any command runs.
void setup_ipc_state(framework::App& app);
void setup_ipc_state(framework::StateRegistry& registry, asio::any_io_executor executor,
                     proto::Connector connector);

// A copy of the shared client, built on first use. A poisoned lock throws:
// the calling task is abandoned without an answer. Thread: any.
proto::WireguardClient get_ipc_client(IpcState& state);

// Drops the shared client; copies already handed out keep their channel.
// Thread: any.
void reset_ipc_client(IpcState& state);

}  // namespace quolm::utils
