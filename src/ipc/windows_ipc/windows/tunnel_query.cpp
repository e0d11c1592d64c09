// Windows: the tunnel's service state from the Service Control Manager.
#include <windows.h>

#include "src/ipc/windows_ipc/tunnel_watcher.hpp"

namespace quolm::windows_ipc {

TunnelServiceState query_tunnel_service() {
  static constexpr wchar_t kName[] = L"WireGuardTunnel$QuolmVPN";
  // The array's size counts the terminating zero, hence the + 1: 24 characters make 25 elements.
  // This catches a length difference between the two spellings of the name, not a changed letter.
  static_assert(sizeof(kName) / sizeof(kName[0]) == kTunnelServiceName.size() + 1);

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return TunnelServiceState::QueryFailed;
  SC_HANDLE service = OpenServiceW(manager, kName, SERVICE_QUERY_STATUS);
  if (!service) {
    // Read before the manager handle is closed, since that call may overwrite the thread's last
    // error.
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    return error == ERROR_SERVICE_DOES_NOT_EXIST ? TunnelServiceState::NotRunning : TunnelServiceState::QueryFailed;
  }
  SERVICE_STATUS status{};
  const bool queried = QueryServiceStatus(service, &status) != FALSE;
  // Both handles are closed before the result is judged, so neither return below leaks one.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!queried) return TunnelServiceState::QueryFailed;
  return status.dwCurrentState == SERVICE_RUNNING ? TunnelServiceState::Running : TunnelServiceState::NotRunning;
}

}  // namespace quolm::windows_ipc
