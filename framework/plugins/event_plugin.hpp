#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/host_api.hpp"

namespace quolm::plugins {

// Events between the pages and the native side ("event" plugin):
//   listen   {event}                     -> listener id (u32); the page's dispatcher then receives the event
//   unlisten {event, eventId}            -> null
//   emit     {event, payload?}           -> null; to the application's listeners and every listening page
//   emit_to  {target, event, payload?}   -> null; to the application's listeners and the pages of web view `target`
// Event names: letters, digits, "-", "/", ":", "_". Native emits (App::emit) reach the listening pages.
class EventPlugin final : public framework::Plugin {
 public:
  explicit EventPlugin(HostApi& host) : host_(host) {}
  std::string_view name() const override { return "event"; }
  Result<void> initialize(framework::App& app) override;
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;

  // Delivers to the listening pages of one window only (window events). Thread: main.
  void emit_to_window(std::string_view window, std::string_view event, const std::string& payload_json);
  // Forgets the listeners of a web view whose page went away. Thread: main.
  void forget_webview(std::string_view webview);

  static bool valid_event_name(std::string_view name);

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    std::string webview;
    std::string window;
  };
  // Thread: main.
  void deliver(std::string_view event, const std::string& payload_json, std::string_view only_webview);

  HostApi& host_;
  framework::App* app_ = nullptr;
  std::uint32_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

}  // namespace quolm::plugins
