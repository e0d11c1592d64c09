#pragma once
// The service manager's read side: a service's state, process and binary.
// Linux: a registry folder with one JSON file per service name,
// {"state": "running", "pid": 123, "binary_path": "/usr/lib/..."}.
// Windows: the Service Control Manager.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace quolm::platform {

enum class ServiceState : std::uint8_t {
  kStopped,
  kStartPending,
  kStopPending,
  kRunning,
  kContinuePending,
  kPausePending,
  kPaused,
};

struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  std::uint32_t pid = 0;  // 0 when the service runs no process
};

enum class ServiceOpenFailure : std::uint8_t {
  kManager,       // the service manager cannot be reached
  kNotFound,      // no service of that name is installed
  kAccessDenied,  // the service exists, but this user may not open it
  kService,       // the service could not be opened for another reason
};

// The rights an opened entry is asked for (Windows asks the manager for exactly these).
enum class ServiceAccess : std::uint8_t {
  kStatus,           // query_status only
  kStatusAndConfig,  // query_status and query_binary_path
};

// An opened service entry; closing it releases the manager too.
class ServiceEntry {
 public:
  virtual ~ServiceEntry() = default;
  // nullopt when the status cannot be read.
  virtual std::optional<ServiceStatus> query_status() = 0;
  // The registered command line of the binary as stored (quotes and
  // arguments included); empty when it cannot be read.
  virtual std::string query_binary_path() = 0;
};

using OpenedService = tl::expected<std::unique_ptr<ServiceEntry>, ServiceOpenFailure>;

// Thread: any; blocks on the service manager.
OpenedService open_service(const std::string& name, ServiceAccess access = ServiceAccess::kStatusAndConfig);

// open_service, or a test's stand-in for it.
using ServiceOpener = std::function<OpenedService(const std::string& name, ServiceAccess access)>;

// Whether process `pid` runs the executable at `path`. On Linux the
// registry is a file, so the process must be checked against the binary
// (same device and inode); the Windows service manager's own process id
// runs its binary by definition.
bool process_runs_binary(std::uint32_t pid, const std::string& path);

}  // namespace quolm::platform
