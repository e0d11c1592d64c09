/*
 * Reduces the service registry's answer to three states. The opener is a parameter, so the mapping
 * works with any source of service entries; the overload without arguments plugs in the platform's
 * own.
 */
#include "src/ipc/windows_ipc/tunnel_query.hpp"

namespace quolm::windows_ipc {

TunnelServiceState query_tunnel_service(const platform::ServiceOpener& open) {
  // Asks for status access only, which is all the query below uses.
  auto entry = open(std::string(kTunnelServiceName), platform::ServiceAccess::kStatus);
  if (!entry) {
    return entry.error() == platform::ServiceOpenFailure::kNotFound ? TunnelServiceState::NotRunning
                                                                     : TunnelServiceState::QueryFailed;
  }
  const auto status = (*entry)->query_status();
  if (!status) return TunnelServiceState::QueryFailed;
  // A service that is still starting or stopping counts as not running.
  return status->state == platform::ServiceState::kRunning ? TunnelServiceState::Running
                                                           : TunnelServiceState::NotRunning;
}

TunnelServiceState query_tunnel_service() {
  return query_tunnel_service([](const std::string& name, platform::ServiceAccess access) {
    return platform::open_service(name, access);
  });
}

}  // namespace quolm::windows_ipc
