#pragma once
// The service manager's read side: a service's state, process and binary.
// Linux: a registry folder with one JSON file per service name,
// {"state": "running", "pid": 123, "binary_path": "/usr/lib/..."}.
// Windows: the Service Control Manager.

#include <cstdint>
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
  kManager,  // the service manager cannot be reached
  kService,  // no such service, or no access to it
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

// Thread: any; blocks on the service manager.
tl::expected<std::unique_ptr<ServiceEntry>, ServiceOpenFailure> open_service(const std::string& name);

// Whether process `pid` runs the executable at `path`. On Linux the
// registry is a file, so the process must be checked against the binary
// (same device and inode); the Windows service manager's own process id
// runs its binary by definition.
bool process_runs_binary(std::uint32_t pid, const std::string& path);

}  // namespace quolm::platform
