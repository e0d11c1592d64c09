#pragma once

#include "framework/app.hpp"
#include "framework/plugins/host_api.hpp"

namespace quolm::plugins {

// The "window" plugin, on the calling page's own window:
//   hide {} -> null          start_dragging {} -> null
class WindowPlugin final : public framework::Plugin {
 public:
  explicit WindowPlugin(HostApi& host) : host_(host) {}
  std::string_view name() const override { return "window"; }
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;

 private:
  HostApi& host_;
};

}  // namespace quolm::plugins
