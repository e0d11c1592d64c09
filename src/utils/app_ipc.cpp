/*
 * Turns a fixed address into endpoint settings, registers one shared state built from them, and
 * serves client copies out of it. Set-up has to run first, because the later calls work on the
 * registered state. The first request for a client builds it under the state's lock and later ones
 * copy it; a reset empties the slot, so the next request builds a new channel from the same
 * endpoint, executor and connector.
 */
#include "src/utils/app_ipc.hpp"

#include <stdexcept>

#include "framework/app.hpp"
#include "framework/log.hpp"
#include "src/ipc/connector.hpp"

namespace quolm::utils {
namespace {

constexpr const char* kTarget = "quolm_desktop_app_lib::utils::app_ipc";
constexpr std::string_view kPlaceholder = "http://localhost";

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Only what a channel takes from the address: scheme and authority.
tl::expected<proto::Endpoint, std::string> parse_address(std::string_view address) {
  const auto colon = address.find("://");
  // A separator at position 0 means an empty scheme, so "://host" is refused along with text that
  // has no separator.
  if (colon == std::string_view::npos || colon == 0) return tl::unexpected(std::string("invalid format"));
  const std::string_view scheme = address.substr(0, colon);
  for (char c : scheme) {
    if (!scheme_char(c)) return tl::unexpected(std::string("invalid scheme"));
  }
  std::string_view rest = address.substr(colon + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return tl::unexpected(std::string("invalid authority"));
  proto::Endpoint endpoint;
  endpoint.scheme = std::string(scheme);
  endpoint.authority = std::string(authority);
  return endpoint;
}

}  // namespace

tl::expected<proto::Endpoint, std::string> build_ipc_endpoint() {
  auto endpoint = parse_address(kPlaceholder);
  if (!endpoint) return tl::unexpected("Error: " + endpoint.error());
  // Request time-out 20 s, keep-alive ping every 5 s also when idle, ping
  // time-out 20 s, no connect time-out: the Endpoint defaults.
  return endpoint;
}

void setup_ipc_state(framework::StateRegistry& registry, asio::any_io_executor executor,
                     proto::Connector connector) {
  auto endpoint = build_ipc_endpoint();
  if (!endpoint) {
    QUOLM_ERROR(kTarget, "IPC Connection failed: {}", endpoint.error());
    // Leaves the registry without an IpcState; the failure is only logged and start-up goes on.
    return;
  }
  (void)registry.manage(std::make_shared<IpcState>(std::move(*endpoint), std::move(executor), std::move(connector)));
  QUOLM_INFO(kTarget, "IPC connection established and state injected.");
}

void setup_ipc_state(framework::App& app) {
  setup_ipc_state(app.state(), app.runtime().tasks(), ipc::service_pipe_connector());
}

proto::WireguardClient get_ipc_client(IpcState& state) {
  auto client = state.client_.lock();
  // Checked before the client is touched, since a poisoned lock means an earlier holder may have
  // left it half changed.
  if (client.poisoned()) throw std::runtime_error("get_ipc_client: IpcState lock poisoned");
  if (!*client) {
    // Making the channel does no I/O: it connects on its first call.
    client->emplace(proto::Channel(state.executor_, state.endpoint_, state.connector_));
  }
  return **client;
}

void reset_ipc_client(IpcState& state) {
  auto client = state.client_.lock();
  // Nothing to rescue here: get_ipc_client refuses a poisoned state anyway.
  if (client.poisoned()) return;
  client->reset();
}

}  // namespace quolm::utils
