/*
 * Runs the start-up steps in a fixed order and starts two watcher threads between setting up the
 * IPC state and initializing the app. Each watcher's thread shares ownership of the steps object,
 * so that object outlives the call to setup_app. Thread start goes through SetupSteps, and a plain
 * detached-thread helper is offered beside it.
 */
#include "src/setup.hpp"

#include <system_error>
#include <thread>

#include "framework/log.hpp"
#include "platform/thread/thread_name.hpp"
#include "src/ipc/windows_ipc/tunnel_watcher.hpp"
#include "src/ipc/wireguard_ipc/status_watcher.hpp"

namespace quolm::shell {

namespace {

// The body catches any failure of the watcher at the top, so it ends that thread only.
void spawn_watcher(const std::shared_ptr<SetupSteps>& steps, std::string_view name, void (SetupSteps::*body)()) {
  (void)steps->start_thread(std::string(name), [steps, body, name] {
    // An exception leaving a thread's body would end the whole process.
    try {
      ((*steps).*body)();
    } catch (const std::exception& e) {
      QUOLM_ERROR(kSetupTarget, "{}: the watcher ended abnormally: {}", name, e.what());
    } catch (...) {
      QUOLM_ERROR(kSetupTarget, "{}: the watcher ended abnormally", name);
    }
  });
}

}  // namespace

// Only a std::system_error from starting the thread becomes false; exceptions from the body are
// not caught here.
bool start_detached_thread(std::string name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)] {
      platform::set_current_thread_name(name);
      body();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void setup_app(const std::shared_ptr<SetupSteps>& steps) {
  (void)steps->register_positioner();
  (void)steps->create_tray();
  steps->apply_app_settings();
  QUOLM_TRACE(kSetupTarget, "IPC connect");
  steps->setup_ipc_state();
  // The IPC state is set up before either watcher starts.
  spawn_watcher(steps, wireguard_ipc::kStatusWatcherThread, &SetupSteps::run_status_watcher);
  spawn_watcher(steps, windows_ipc::kTunnelWatcherThread, &SetupSteps::run_tunnel_watcher);
  steps->init_app();
  steps->listen_floating_window_changed();
  QUOLM_TRACE(kSetupTarget, "App setup completed");
}

}  // namespace quolm::shell
