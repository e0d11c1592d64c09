#pragma once

#include "platform/service_registry/service_registry.hpp"
#include "src/ipc/windows_ipc/tunnel_watcher.hpp"

namespace quolm::windows_ipc {

// The tunnel's service state through `open`: an uninstalled service is not running; a manager
// that cannot be reached, a service this user may not open (access denied) or a status that
// cannot be read is a failed query. Blocking. Thread: any.
TunnelServiceState query_tunnel_service(const platform::ServiceOpener& open);

}  // namespace quolm::windows_ipc
