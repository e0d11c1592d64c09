#include "framework/plugins/window_plugin.hpp"

namespace quolm::plugins {

bool WindowPlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope&) {
  if (command != "hide" && command != "start_dragging") return false;
  // The window is the caller's own, never one named in the payload.
  const std::string window = invoke.caller.webview ? invoke.caller.webview->window_label() : std::string();
  auto done = command == "hide" ? host_.hide_window(window) : host_.start_dragging(window);
  if (done) {
    invoke.resolver.resolve(nullptr);
  } else {
    invoke.resolver.reject_text(done.error().message);
  }
  return true;
}

}  // namespace quolm::plugins
