/*
 * Keeps a table of which web view listens to which event and routes events to it from both sides.
 * Native emits arrive through the sink that initialize installs and are posted to the main thread;
 * page emits are delivered directly while their command is handled. The table and the id counter
 * have no lock, so they belong to the main thread. initialize must run before a page emits,
 * because app_ is null until then.
 */
#include "framework/plugins/event_plugin.hpp"

#include <algorithm>

#include "framework/args.hpp"
#include "framework/plugins/reply.hpp"

namespace quolm::plugins {

namespace {

// Returns a reference, either into the body or to a static null, so the body must outlive its use.
// std::get throws when the body does not hold JSON.
const nlohmann::json& payload_of(const framework::InvokeBody& body) {
  static const nlohmann::json kNull;
  const auto& args = std::get<nlohmann::json>(body);
  if (!args.is_object()) return kNull;
  auto it = args.find("payload");
  return it == args.end() ? kNull : *it;
}

}  // namespace

// Plain ASCII ranges keep the result independent of the locale: "window:moved" passes, while "my
// event" and an empty name do not.
bool EventPlugin::valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

Result<void> EventPlugin::initialize(framework::App& app) {
  app_ = &app;
  auto main = app.main_ptr();
  // The sink and the tasks it posts hold a bare this, so the plugin has to outlive both.
  app.set_event_sink([this, main](std::string_view event, const std::string& payload) -> Result<void> {
    // The name is copied because the view may be gone by the time the task runs. Success therefore
    // means queued, not delivered.
    main->post([this, event = std::string(event), payload] { deliver(event, payload, {}); });
    return {};
  });
  return {};
}

// An empty only_webview means no filter. Targets are gathered first, each web view once: a page
// with three listeners for the event still gets a single call to its dispatcher.
void EventPlugin::deliver(std::string_view event, const std::string& payload_json, std::string_view only_webview) {
  std::vector<std::string> targets;
  for (const auto& l : listeners_) {
    if (l.event != event || (!only_webview.empty() && l.webview != only_webview)) continue;
    if (std::find(targets.begin(), targets.end(), l.webview) == targets.end()) targets.push_back(l.webview);
  }
  // Runs over copied labels, so a change to listeners_ during a delivery cannot upset this loop.
  for (const auto& webview : targets) host_.deliver_event(webview, event, payload_json);
}

// Same gathering as deliver, but filtered by the window label noted when the page began listening;
// several web views in that window each get the event once.
void EventPlugin::emit_to_window(std::string_view window, std::string_view event, const std::string& payload_json) {
  std::vector<std::string> targets;
  for (const auto& l : listeners_) {
    if (l.event != event || l.window != window) continue;
    if (std::find(targets.begin(), targets.end(), l.webview) == targets.end()) targets.push_back(l.webview);
  }
  for (const auto& webview : targets) host_.deliver_event(webview, event, payload_json);
}

void EventPlugin::forget_webview(std::string_view webview) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.webview == webview; });
}

bool EventPlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope&) {
  using framework::invalid_args;
  using framework::read_arg;
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") return false;

  auto event = read_arg<std::string>(invoke.body, command, "event");
  if (rejected(invoke, event)) return true;
  if (!valid_event_name(*event)) {
    invoke.resolver.reject_text(
        invalid_args("event", command,
                     "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")
            .value()
            .message);
    return true;
  }
  const auto& webview = invoke.caller.webview;

  if (command == "listen") {
    // One counter serves all web views, and unlisten does not give ids back, so a late unlisten
    // cannot hit a newer listener short of 2^32 registrations.
    const std::uint32_t id = next_id_++;
    listeners_.push_back(Listener{id, *event, webview ? webview->label() : "", webview ? webview->window_label() : ""});
    invoke.resolver.resolve(id);
    return true;
  }
  if (command == "unlisten") {
    auto id = read_arg<std::uint32_t>(invoke.body, command, "eventId");
    if (rejected(invoke, id)) return true;
    // Only the web view that listened can take its listener away.
    std::erase_if(listeners_, [&](const Listener& l) {
      // Id, event name and web view must all agree; a caller without a web view removes nothing.
      return l.id == *id && l.event == *event && webview && l.webview == webview->label();
    });
    // Also answered with null when nothing matched, so unlistening twice is no error.
    invoke.resolver.resolve(nullptr);
    return true;
  }
  const auto& payload = payload_of(invoke.body);
  // Compact JSON. With the replace handler, invalid UTF-8 turns into U+FFFD, where the default
  // handler would throw.
  const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (command == "emit") {
    app_->dispatch_to_listeners(*event, text);
    deliver(*event, text, {});
    invoke.resolver.resolve(nullptr);
    return true;
  }
  // Read before anything is sent, so a bad target reaches neither the application's listeners nor
  // a page.
  auto target = read_arg<std::string>(invoke.body, command, "target");
  if (rejected(invoke, target)) return true;
  app_->dispatch_to_listeners(*event, text);
  deliver(*event, text, *target);
  invoke.resolver.resolve(nullptr);
  return true;
}

}  // namespace quolm::plugins
