#include "platform/service_registry/service_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/test_overrides/test_overrides.hpp"

namespace quolm::platform {
namespace {

std::string registry_folder() {
  return test_override_or(TestOverride::kServiceRegistry, QUOLM_SERVICE_REGISTRY_DIR);
}

std::optional<ServiceState> state_from(const std::string& text) {
  if (text == "stopped") return ServiceState::kStopped;
  if (text == "start_pending") return ServiceState::kStartPending;
  if (text == "stop_pending") return ServiceState::kStopPending;
  if (text == "running") return ServiceState::kRunning;
  if (text == "continue_pending") return ServiceState::kContinuePending;
  if (text == "pause_pending") return ServiceState::kPausePending;
  if (text == "paused") return ServiceState::kPaused;
  return std::nullopt;
}

// Whether process `pid` still runs (a zombie has ended). Any user may read /proc/<pid>/stat, also
// of a service that runs as another user.
bool process_alive(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return false;
  // "pid (comm) S ...": the state follows the last ')' (the name may hold one).
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

class RegistryEntry final : public ServiceEntry {
 public:
  explicit RegistryEntry(std::string file) : file_(std::move(file)) {}

  std::optional<ServiceStatus> query_status() override {
    auto entry = load();
    if (!entry) return std::nullopt;
    const auto state = entry->find("state");
    const auto pid = entry->find("pid");
    if (state == entry->end() || !state->is_string() || pid == entry->end() || !pid->is_number_unsigned() ||
        pid->get<std::uint64_t>() > UINT32_MAX) {
      return std::nullopt;
    }
    auto parsed = state_from(state->get<std::string>());
    if (!parsed) return std::nullopt;
    const auto process = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
    // The service manager marks a service whose process has ended as stopped; the file of a
    // service that was killed still says what it wrote last.
    if (process != 0 && !process_alive(process)) return ServiceStatus{ServiceState::kStopped, 0};
    return ServiceStatus{*parsed, process};
  }

  std::string query_binary_path() override {
    auto entry = load();
    if (!entry) return {};
    const auto path = entry->find("binary_path");
    if (path == entry->end() || !path->is_string()) return {};
    return path->get<std::string>();
  }

 private:
  // Read afresh each time, like each query to the service manager.
  std::optional<nlohmann::json> load() const {
    std::ifstream in(file_);
    if (!in) return std::nullopt;
    auto value = nlohmann::json::parse(in, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
  }

  std::string file_;
};

}  // namespace

OpenedService open_service(const std::string& name, ServiceAccess) {
  const std::string folder = registry_folder();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return tl::unexpected(ServiceOpenFailure::kManager);
  }
  // No entry file can carry such a name.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return tl::unexpected(ServiceOpenFailure::kNotFound);
  }
  std::string file = folder + "/" + name + ".json";
  if (::stat(file.c_str(), &info) != 0) {
    return tl::unexpected(errno == EACCES ? ServiceOpenFailure::kAccessDenied : ServiceOpenFailure::kNotFound);
  }
  if (!S_ISREG(info.st_mode)) return tl::unexpected(ServiceOpenFailure::kNotFound);
  // An entry this user may not read is a service it may not open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return tl::unexpected(errno == EACCES ? ServiceOpenFailure::kAccessDenied : ServiceOpenFailure::kService);
  }
  ::close(fd);
  return std::make_unique<RegistryEntry>(std::move(file));
}

bool process_runs_binary(std::uint32_t pid, const std::string& path) {
  struct stat running {};
  struct stat registered {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  if (::stat(exe.c_str(), &running) != 0 || ::stat(path.c_str(), &registered) != 0) return false;
  return running.st_dev == registered.st_dev && running.st_ino == registered.st_ino;
}

}  // namespace quolm::platform
