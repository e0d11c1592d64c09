#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/acl.hpp"
#include "framework/executor.hpp"
#include "framework/invoke.hpp"
#include "framework/result.hpp"
#include "framework/runtime.hpp"
#include "framework/state.hpp"

namespace quolm::framework {

class App;

enum class AppCode { kPluginInit = 40, kEmit = 41 };

// A named bundle of commands ("plugin:NAME|CMD") and set-up work.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs while the application is built, in registration order. A failure stops the build.
  virtual Result<void> initialize(App&) { return {}; }
  // Thread: main. Takes over the invoke and returns true, or returns false (leaving the invoke
  // untouched) when the plugin has no such command.
  virtual bool handle(std::string_view /*command*/, Invoke& /*invoke*/, const CommandScope& /*scope*/) {
    return false;
  }
  // True when `command` reads byte arrays in its arguments packed, as the invoke parser holds
  // them (see json::parse_value); every other command gets them as arrays of numbers.
  virtual bool reads_packed_bytes(std::string_view /*command*/) const { return false; }
  // A script that every page's main frame runs before its own scripts; null for none.
  virtual std::shared_ptr<const std::string> init_script() const { return nullptr; }
};

// The application's own commands. Same contract as Plugin::handle.
using InvokeHandler = std::function<bool(Invoke&)>;
using SetupHook = std::function<void(App&)>;
using ListenerId = std::uint64_t;
using EventHandler = std::function<void(const std::string& payload_json)>;
// Delivers an event to every web view. Thread: any.
using EventSink = std::function<Result<void>(std::string_view event, const std::string& payload_json)>;

class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& permissions(PermissionTable table);
  // Windows whose top-level application page may call the application's own commands.
  AppBuilder& app_command_windows(std::vector<std::string> windows);
  AppBuilder& runtime_threads(unsigned tasks, unsigned blocking);

  // Initialises the plugins in registration order; the first failure is returned.
  Result<std::unique_ptr<App>> build(std::shared_ptr<MainExecutor> main);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<StateRegistry> state_ = std::make_shared<StateRegistry>();
  InvokeHandler handler_;
  SetupHook setup_;
  PermissionTable permissions_;
  std::vector<std::string> app_windows_{"main"};
  unsigned task_threads_ = 0;
  unsigned blocking_threads_ = 0;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  StateRegistry& state() { return *state_; }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_->try_get<T>();
  }
  MainExecutor& main() { return *main_; }
  std::shared_ptr<MainExecutor> main_ptr() { return main_; }
  // Created on first use. Thread: any.
  Runtime& runtime();
  const PermissionTable& permissions() const { return permissions_; }

  // Thread: main. Routes one invoke and sees that it is answered exactly once:
  //   "plugin:NAME|CMD" -> the window's permission table, then the plugin;
  //   any other name    -> the application's handler (own page of an allowed window only).
  // Refusals: "Command {} not allowed by ACL", "Command {} not found".
  void handle_invoke(Invoke invoke);

  // Builds an invoke whose answer goes to `sink` on the main thread.
  Invoke make_invoke(std::string command, InvokeBody body, Caller caller, ResponseSink sink);

  // Runs the setup hook once (the host calls it when the loop is ready). Thread: main.
  void run_setup();

  // Events to every web view and every application listener. Thread: any.
  Result<void> emit(std::string_view event, const nlohmann::json& payload);
  // Delivers to application listeners only (an event that came from a page).
  void dispatch_to_listeners(std::string_view event, const std::string& payload_json);
  ListenerId listen(std::string event, EventHandler handler);
  void unlisten(ListenerId id);
  void set_event_sink(EventSink sink);

  Plugin* find_plugin(std::string_view name) const;
  // In registration order.
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }

 private:
  friend class AppBuilder;
  App() = default;

  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::shared_ptr<StateRegistry> state_;
  std::shared_ptr<MainExecutor> main_;
  InvokeHandler handler_;
  SetupHook setup_;
  bool setup_done_ = false;
  PermissionTable permissions_;
  std::vector<std::string> app_windows_;
  unsigned task_threads_ = 0;
  unsigned blocking_threads_ = 0;

  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;

  std::mutex events_mutex_;
  EventSink event_sink_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
};

}  // namespace quolm::framework
