#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// The setup hook: completes the application once the event loop runs. It decides only the order
// of the steps, which failures are ignored, and how the two watcher threads start; the steps'
// contents live with their modules and reach the hook through SetupSteps.
namespace quolm::shell {

inline constexpr std::string_view kSetupTarget = "quolm_desktop_app_lib::setup";

// The steps of the hook, each bound to the running application. The object is shared with the
// watcher threads and the floating-window listener, so it lives as long as they do.
class SetupSteps {
 public:
  virtual ~SetupSteps() = default;

  virtual Result<void> register_positioner() = 0;
  virtual Result<void> create_tray() = 0;
  virtual void apply_app_settings() = 0;  // absorbs its own failures
  virtual void setup_ipc_state() = 0;     // absorbs its own failures
  // Bodies of the two watcher threads; they run until the process ends.
  virtual void run_status_watcher() = 0;
  virtual void run_tunnel_watcher() = 0;
  // Starts a detached thread with the platform's default stack. False when it could not start.
  virtual bool start_thread(std::string name, std::function<void()> body) = 0;
  virtual void init_app() = 0;
  virtual void listen_floating_window_changed() = 0;
};

// A detached, named thread; false (and nothing started) when the system refuses one.
bool start_detached_thread(std::string name, std::function<void()> body);

// The hook. Never reports a failure: a positioner, tray or thread that cannot start is ignored
// without a log line; a watcher that fails later ends its own thread only. Thread: main, once.
void setup_app(const std::shared_ptr<SetupSteps>& steps);

}  // namespace quolm::shell
