// Linux: the tunnel's service state from the service registry layer.
#include "platform/service_registry/service_registry.hpp"
#include "src/ipc/windows_ipc/tunnel_watcher.hpp"

namespace quolm::windows_ipc {

TunnelServiceState query_tunnel_service() {
  auto entry = platform::open_service(std::string(kTunnelServiceName));
  if (!entry) {
    // The registry holds no entry of that name: the service is not installed.
    return entry.error() == platform::ServiceOpenFailure::kService ? TunnelServiceState::NotRunning
                                                                    : TunnelServiceState::QueryFailed;
  }
  const auto status = (*entry)->query_status();
  if (!status) return TunnelServiceState::QueryFailed;
  return status->state == platform::ServiceState::kRunning ? TunnelServiceState::Running
                                                           : TunnelServiceState::NotRunning;
}

}  // namespace quolm::windows_ipc
