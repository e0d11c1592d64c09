/*
 * Looks up a service in the Service Control Manager and reads its state, process id and registered
 * command line. Opening goes through two handles, the manager's and then the service's, and each
 * is held by a smart pointer so that an early return closes what was opened. On success both move
 * into the entry, whose queries ask the manager anew at each call.
 */
#include "platform/service_registry/service_registry.hpp"

#include <windows.h>
#include <winsvc.h>

#include <vector>

#include "platform/pipe/windows/win_text.hpp"

namespace quolm::platform {
namespace {

// Lets unique_ptr release a service handle with CloseServiceHandle, the call that both kinds of
// handle here need.
struct ScHandleCloser {
  void operator()(SC_HANDLE handle) const noexcept {
    if (handle) CloseServiceHandle(handle);
  }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScHandleCloser>;

std::optional<ServiceState> state_from(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return ServiceState::kStopped;
    case SERVICE_START_PENDING: return ServiceState::kStartPending;
    case SERVICE_STOP_PENDING: return ServiceState::kStopPending;
    case SERVICE_RUNNING: return ServiceState::kRunning;
    case SERVICE_CONTINUE_PENDING: return ServiceState::kContinuePending;
    case SERVICE_PAUSE_PENDING: return ServiceState::kPausePending;
    case SERVICE_PAUSED: return ServiceState::kPaused;
    default: return std::nullopt;
  }
}

class ScmEntry final : public ServiceEntry {
 public:
  // Members close in reverse order: the service, then the manager.
  ScmEntry(ScHandle manager, ScHandle service) : manager_(std::move(manager)), service_(std::move(service)) {}

  std::optional<ServiceStatus> query_status() override {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service_.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof status, &needed)) {
      return std::nullopt;
    }
    auto state = state_from(status.dwCurrentState);
    return ServiceStatus{state.value_or(ServiceState::kStopped), status.dwProcessId};
  }

  std::string query_binary_path() override {
    DWORD needed = 0;
    QueryServiceConfigW(service_.get(), nullptr, 0, &needed);  // the size; its failure is expected
    if (needed == 0) return {};
    // Sized by the first call, because the strings are stored behind the structure in the same
    // block and its pointers lead into it. The path must therefore be converted before the buffer
    // goes out of scope.
    std::vector<BYTE> buffer(needed, 0);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service_.get(), config, needed, &needed) || !config->lpBinaryPathName) return {};
    return wide_to_utf8(config->lpBinaryPathName);
  }

 private:
  ScHandle manager_;
  ScHandle service_;
};

}  // namespace

OpenedService open_service(const std::string& name, ServiceAccess access) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return tl::unexpected(ServiceOpenFailure::kManager);
  const std::wstring wide = utf8_to_wide(name);
  // An entry opened with kStatus lacks the right to read the configuration, so query_binary_path
  // on it returns an empty string.
  const DWORD rights =
      access == ServiceAccess::kStatus ? SERVICE_QUERY_STATUS : SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS;
  ScHandle service(OpenServiceW(manager.get(), wide.c_str(), rights));
  if (!service) {
    // The error is read before `manager` goes out of scope, since closing its handle could change
    // it.
    switch (GetLastError()) {
      case ERROR_SERVICE_DOES_NOT_EXIST: return tl::unexpected(ServiceOpenFailure::kNotFound);
      case ERROR_ACCESS_DENIED: return tl::unexpected(ServiceOpenFailure::kAccessDenied);
      default: return tl::unexpected(ServiceOpenFailure::kService);
    }
  }
  return std::make_unique<ScmEntry>(std::move(manager), std::move(service));
}

bool process_runs_binary(std::uint32_t, const std::string&) { return true; }

}  // namespace quolm::platform
