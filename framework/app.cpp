/*
 * Assembles the application and routes the calls its pages make. AppBuilder collects plugins,
 * state, handlers and permissions, and build moves them into an App before initializing the
 * plugins. handle_invoke then splits on the command's prefix: plugin commands pass through the
 * permission table, other names through a check of the caller and its window. Events go to the
 * registered listeners first and then to the sink; listeners and sink share one mutex.
 */
#include "framework/app.hpp"

#include <thread>

#include <fmt/format.h>

#include "framework/json/node.hpp"
#include "framework/log.hpp"

namespace quolm::framework {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

constexpr std::string_view kTarget = "quolm_framework::ipc";

// Byte arrays as arrays of numbers, for a command that does not read them packed. False, after
// refusing the invoke, when that would take more numbers than one message may make.
bool unpack_bytes(Invoke& invoke) {
  auto* args = std::get_if<nlohmann::json>(&invoke.body);
  if (!args || json::unpack_bytes(*args)) return true;
  const std::string text = invoke_too_large(fmt::format("more than {} values", json::kMaxArgumentValues));
  QUOLM_WARN(kTarget, "an invoke was refused: {}", text);
  invoke.resolver.reject_text(text);
  return false;
}
std::string not_allowed(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

}  // namespace

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::permissions(PermissionTable table) {
  permissions_ = std::move(table);
  return *this;
}

AppBuilder& AppBuilder::app_command_windows(std::vector<std::string> windows) {
  app_windows_ = std::move(windows);
  return *this;
}

AppBuilder& AppBuilder::runtime_threads(unsigned tasks, unsigned blocking) {
  task_threads_ = tasks;
  blocking_threads_ = blocking;
  return *this;
}

// Empties the builder, whose state_ is null afterwards, so a builder serves one build.
Result<std::unique_ptr<App>> AppBuilder::build(std::shared_ptr<MainExecutor> main) {
  std::unique_ptr<App> app(new App());
  app->state_ = std::move(state_);
  app->main_ = std::move(main);
  app->handler_ = std::move(handler_);
  app->setup_ = std::move(setup_);
  app->permissions_ = std::move(permissions_);
  app->app_windows_ = std::move(app_windows_);
  app->task_threads_ = task_threads_;
  app->blocking_threads_ = blocking_threads_;
  app->plugins_ = std::move(plugins_);
  // The App already holds all the plugins, so initialize can find one registered later, though
  // that one is not yet initialized. On a failure the half-built App is destroyed on return, which
  // also stops a runtime that a plugin started.
  for (auto& plugin : app->plugins_) {
    if (auto r = plugin->initialize(*app); !r) {
      return fail(AppCode::kPluginInit, fmt::format("plugin {} failed to initialize: {}", plugin->name(), r.error().message));
    }
  }
  return app;
}

App::~App() {
  // Tasks may still reference the application: stop them before its members go. Managed state
  // and plugins may hold I/O objects bound to the runtime's executors, so they go while the
  // (stopped) runtime still exists.
  if (runtime_) runtime_->stop();
  plugins_.clear();
  state_.reset();
  runtime_.reset();
}

// call_once lets threads race to the first use and still share one runtime. A thread count of 0
// means the default: at least 2 task threads, even where hardware_concurrency reports 0 or 1, and
// 8 blocking threads.
Runtime& App::runtime() {
  std::call_once(runtime_once_, [this] {
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    runtime_ = std::make_unique<Runtime>(task_threads_ ? task_threads_ : cores,
                                         blocking_threads_ ? blocking_threads_ : 8);
  });
  return *runtime_;
}

Invoke App::make_invoke(std::string command, InvokeBody body, Caller caller, ResponseSink sink) {
  Resolver resolver(main_, std::move(sink), command);
  return Invoke{std::move(command), std::move(body), std::move(caller), std::move(resolver), this};
}

Plugin* App::find_plugin(std::string_view name) const {
  for (const auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

void App::handle_invoke(Invoke invoke) {
  invoke.app = this;
  // A copy, because the views cut from it below must stay valid once a handler has taken over the
  // invoke. For "plugin:a|b" the plugin is "a" and the command "b", while the permission table is
  // asked for the whole string.
  const std::string command = invoke.command;
  if (command.starts_with(kPluginPrefix)) {
    const std::string_view rest = std::string_view(command).substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
      invoke.resolver.reject_text(not_found(command));
      return;
    }
    const std::string_view plugin_name = rest.substr(0, bar);
    const std::string_view plugin_command = rest.substr(bar + 1);
    // Checked before the plugin is looked up, so a caller without permission gets the same refusal
    // whether or not the plugin exists.
    const auto scope = permissions_.admit(command, plugin_name, invoke.caller);
    if (!scope) {
      invoke.resolver.reject_text(not_allowed(command));
      return;
    }
    Plugin* plugin = find_plugin(plugin_name);
    // unpack_bytes has already rejected the invoke when it returns false, so no second answer may
    // follow.
    if (plugin && !plugin->reads_packed_bytes(plugin_command) && !unpack_bytes(invoke)) return;
    if (!plugin || !plugin->handle(plugin_command, invoke, *scope)) {
      invoke.resolver.reject_text(not_found(command));
    }
    return;
  }

  const auto& caller = invoke.caller;
  // Window labels are compared only if all three hold; an empty app_windows_ admits nobody.
  bool admitted = caller.webview && caller.top_frame && caller.local_origin;
  if (admitted) {
    admitted = false;
    for (const auto& pattern : app_windows_) admitted = admitted || glob_match(pattern, caller.webview->window_label());
  }
  if (!admitted) {
    invoke.resolver.reject_text(not_allowed(command));
    return;
  }
  if (!unpack_bytes(invoke)) return;
  if (!handler_ || !handler_(invoke)) invoke.resolver.reject_text(not_found(command));
}

void App::run_setup() {
  if (setup_done_) return;
  // Set before the hook runs, so a nested call returns at once.
  setup_done_ = true;
  if (setup_) setup_(*this);
}

Result<void> App::emit(std::string_view event, const nlohmann::json& payload) {
  // Ill-formed UTF-8 in the payload becomes U+FFFD; the default error handler would throw.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  dispatch_to_listeners(event, text);
  EventSink sink;
  {
    std::lock_guard lock(events_mutex_);
    sink = event_sink_;
  }
  // Runs on a copy, outside the lock. Without a sink the emit still succeeds.
  if (sink) return sink(event, text);
  return {};
}

void App::dispatch_to_listeners(std::string_view event, const std::string& payload_json) {
  // Handlers are copied and run after the lock is released, since one that calls listen or
  // unlisten would otherwise deadlock on events_mutex_. They run in order of id, and one removed
  // meanwhile can still run once more.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(events_mutex_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) handlers.push_back(entry.second);
    }
  }
  for (const auto& handler : handlers) handler(payload_json);
}

ListenerId App::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(events_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(events_mutex_);
  listeners_.erase(id);
}

void App::set_event_sink(EventSink sink) {
  std::lock_guard lock(events_mutex_);
  event_sink_ = std::move(sink);
}

}  // namespace quolm::framework
