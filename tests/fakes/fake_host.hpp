#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "framework/plugins/host_api.hpp"

namespace quolm::testing {

// The desktop as the plugins see it, recording each request as one line in `calls`. Dragging
// fails as it does headless: no pointer button is ever down.
class FakeHost final : public plugins::HostApi {
 public:
  Result<void> hide_window(std::string_view window) override {
    calls.push_back(fmt::format("hide {}", window));
    return {};
  }
  Result<void> start_dragging(std::string_view window) override {
    calls.push_back(fmt::format("drag {}", window));
    return fail("no pointer button is down on the window");
  }
  void set_app_theme(std::optional<plugins::Theme> theme) override {
    calls.push_back(!theme ? "theme system" : *theme == plugins::Theme::kDark ? "theme dark" : "theme light");
  }
  Result<void> write_clipboard_text(std::string_view text) override {
    calls.push_back(fmt::format("clipboard {}", text));
    return {};
  }
  Result<void> open_uri(std::string_view uri) override {
    calls.push_back(fmt::format("open {}", uri));
    return {};
  }
  Result<void> reveal_in_file_manager(const std::filesystem::path& item) override {
    calls.push_back(fmt::format("reveal {}", item.string()));
    return {};
  }
  void deliver_event(std::string_view webview, std::string_view event, const std::string& payload) override {
    calls.push_back(fmt::format("event {} {} {}", webview, event, payload));
  }
  std::vector<std::string> calls;
};

}  // namespace quolm::testing
