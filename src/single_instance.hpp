#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"
#include "platform/fd/unique_fd.hpp"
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

struct InstanceClaim;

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
  friend Result<InstanceClaim> acquire_instance(const std::filesystem::path&, const LaunchRequest&,
                                                std::chrono::milliseconds);
  InstanceGuard(platform::UniqueFd lock, platform::UniqueFd listener)
      : lock_(std::move(lock)), listener_(std::move(listener)) {}
  struct Server;

  platform::UniqueFd lock_;
  platform::UniqueFd listener_;
  std::shared_ptr<Server> server_;
};

enum class InstanceRole {
  kPrimary,     // this process holds the lock and serves later launches
  kHandedOver,  // an instance runs already: this launch went to it, within the limit or not
};

// What acquire_instance made of this process.
struct InstanceClaim {
  InstanceRole role = InstanceRole::kHandedOver;
  std::unique_ptr<InstanceGuard> guard;  // the primary's; none when handed over
};

// Becomes the primary (with its guard), or hands `self` to the running primary, whether or not
// the hand-over finished within `limit`. Fails only when the folder or the socket cannot be set
// up; the caller then runs without a guard.
Result<InstanceClaim> acquire_instance(const std::filesystem::path& folder, const LaunchRequest& self,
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
