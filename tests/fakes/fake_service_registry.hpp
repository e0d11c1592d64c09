#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/service_registry/service_registry.hpp"

// A service manager in memory, for code that takes a platform::ServiceOpener. Faults are
// injected per service: an open that fails, or a status that cannot be read.
namespace quolm::testing {

class FakeServiceRegistry {
 public:
  struct Service {
    std::optional<platform::ServiceStatus> status;  // none: query_status fails
    std::string binary_path;
  };

  void install(const std::string& name, Service service) { services_[name] = std::move(service); }
  void uninstall(const std::string& name) { services_.erase(name); }
  // Every later open of `name` fails with `failure`, installed or not.
  void fail_open(const std::string& name, platform::ServiceOpenFailure failure) { open_faults_[name] = failure; }

  // Answers from the registry as it is at the time of each call; the registry must outlive it.
  platform::ServiceOpener opener() const {
    return [this](const std::string& name, platform::ServiceAccess) { return open(name); };
  }

 private:
  class Entry final : public platform::ServiceEntry {
   public:
    explicit Entry(Service service) : service_(std::move(service)) {}
    std::optional<platform::ServiceStatus> query_status() override { return service_.status; }
    std::string query_binary_path() override { return service_.binary_path; }

   private:
    Service service_;
  };

  platform::OpenedService open(const std::string& name) const {
    if (const auto fault = open_faults_.find(name); fault != open_faults_.end()) {
      return tl::unexpected(fault->second);
    }
    const auto found = services_.find(name);
    if (found == services_.end()) return tl::unexpected(platform::ServiceOpenFailure::kNotFound);
    return std::make_unique<Entry>(found->second);
  }

  std::map<std::string, Service> services_;
  std::map<std::string, platform::ServiceOpenFailure> open_faults_;
};

}  // namespace quolm::testing
