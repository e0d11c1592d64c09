// The Linux service registry read as the service manager would answer: a service whose process
// has ended counts as stopped, whatever its entry file still says.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/service_registry/service_registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::platform {
namespace {

// A child that has ended; `reap` decides whether it is waited for or left a zombie.
pid_t ended_child(bool reap) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (reap) {
    ::waitpid(child, nullptr, 0);
  } else {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);  // ended, still a zombie
  }
  return child;
}

TEST(ServiceRegistry, AServiceWhoseProcessEndedIsStopped) {
  const testing::TempDir registry;
  ::setenv("QUOLM_TEST_SERVICE_REGISTRY", registry.path().c_str(), 1);
  const pid_t zombie = ended_child(false);
  struct Case {
    const char* name;
    std::string state;
    pid_t pid;
    ServiceState want;
    std::uint32_t want_pid;
  };
  const auto self = ::getpid();
  const Case cases[] = {
      {"running, its process alive", "running", self, ServiceState::kRunning, static_cast<std::uint32_t>(self)},
      {"running, its process killed and gone", "running", ended_child(true), ServiceState::kStopped, 0},
      {"running, its process ended but not yet reaped", "running", zombie, ServiceState::kStopped, 0},
      {"stopping, its process gone", "stop_pending", ended_child(true), ServiceState::kStopped, 0},
      {"stopped without a process", "stopped", 0, ServiceState::kStopped, 0},
      {"starting without a process yet", "start_pending", 0, ServiceState::kStartPending, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(registry.path() / "Svc.json")
        << R"({"state":")" << c.state << R"(","pid":)" << c.pid << R"(,"binary_path":"/usr/bin/svc"})";
    auto entry = open_service("Svc", ServiceAccess::kStatus);
    ASSERT_TRUE(entry);
    const auto status = (*entry)->query_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, c.want);
    EXPECT_EQ(status->pid, c.want_pid);
  }
  ::waitpid(zombie, nullptr, 0);
}

}  // namespace
}  // namespace quolm::platform
