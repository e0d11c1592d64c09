#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "src/hand_over.hpp"

// One running instance per user. The first process holds a lock in a per-user 0700 folder and
// listens on a Unix socket beside it; a later process finds the lock taken, hands its arguments
// and working directory to the socket's owner (at most `limit`), and ends with exit code 0.
// The kernel drops the lock of a crashed primary, so its stale socket is replaced by the next
// start. Both sides check that the peer runs as the same user.
namespace quolm::shell {

inline constexpr std::string_view kSingleInstanceTarget = "quolm_desktop_app_lib::single_instance";
inline constexpr std::chrono::milliseconds kHandOverLimit{10'000};

enum class SingleInstanceCode {
  kFolder = 110,  // the per-user folder cannot be made or is not private to the user
  kSocket = 111,  // the lock or the socket cannot be set up
};

// $XDG_RUNTIME_DIR/<identifier>, or /tmp/<identifier>-<uid> without one. Not created here.
std::filesystem::path single_instance_folder(std::string_view identifier);

// The primary side: the lock and the listening socket, kept for the life of the process.
class InstanceGuard {
 public:
  ~InstanceGuard();  // stops listening (tests); the program keeps its guard until it ends
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Serves hand-overs on a thread of its own; `on_request` runs on that thread, once per
  // accepted request from a peer of the same user.
  void serve(std::function<void(LaunchRequest)> on_request);

 private:
  friend Result<std::unique_ptr<InstanceGuard>> acquire_instance(const std::filesystem::path&, const LaunchRequest&,
                                                                std::chrono::milliseconds);
  InstanceGuard(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  struct Server;

  int lock_fd_;
  int listen_fd_;
  std::shared_ptr<Server> server_;
};

// Becomes the primary (a guard), or hands `self` to the running primary and answers nullptr,
// whether or not the hand-over finished within `limit`. Fails only when the folder or the socket
// cannot be set up; the caller then runs without a guard.
Result<std::unique_ptr<InstanceGuard>> acquire_instance(const std::filesystem::path& folder, const LaunchRequest& self,
                                                       std::chrono::milliseconds limit = kHandOverLimit);

// The plugin "single-instance": while the application is built (first of all plugins), either
// keeps the guard and later calls `on_second_instance` on the main thread for every hand-over, or
// ends this process with exit code 0 after handing over.
class SingleInstancePlugin final : public framework::Plugin {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;
  SingleInstancePlugin(std::string identifier, LaunchRequest self, Callback on_second_instance);
  std::string_view name() const override { return "single-instance"; }
  Result<void> initialize(framework::App& app) override;

 private:
  std::string identifier_;
  LaunchRequest self_;
  Callback callback_;
  std::unique_ptr<InstanceGuard> guard_;
};

}  // namespace quolm::shell
