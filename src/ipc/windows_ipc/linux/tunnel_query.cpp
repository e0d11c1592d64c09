// Linux: the tunnel's service state from the service registry layer.
#include "src/ipc/windows_ipc/tunnel_watcher.hpp"

namespace quolm::windows_ipc {

// Until the service registry layer is linked in, nothing is observed, so nothing is reported.
TunnelServiceState query_tunnel_service() { return TunnelServiceState::QueryFailed; }

}  // namespace quolm::windows_ipc
