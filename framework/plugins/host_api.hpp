#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// What the framework plugins need of the desktop host. The GTK host implements it; plugin tests
// use a recording fake. No toolkit type crosses this interface.
namespace quolm::plugins {

enum class Theme { kLight, kDark };

enum class HostCode { kNoWindow = 60, kWindowOp = 61, kLaunch = 62 };

class HostApi {
 public:
  virtual ~HostApi() = default;

  // Window operations by window label. Thread: main.
  virtual Result<void> hide_window(std::string_view window) = 0;
  // Starts moving the window with the pointer button that is down on its web view.
  virtual Result<void> start_dragging(std::string_view window) = 0;

  // None: follow the system again. Applies to every window. Thread: main.
  virtual void set_app_theme(std::optional<Theme> theme) = 0;

  virtual Result<void> write_clipboard_text(std::string_view text) = 0;

  // Hands an address to the desktop's default handler. Thread: main.
  virtual Result<void> open_uri(std::string_view uri) = 0;
  // Shows the item selected in the file manager (its folder when that is not possible).
  virtual Result<void> reveal_in_file_manager(const std::filesystem::path& item) = 0;

  // Calls the page's event dispatcher of one web view with the event and its JSON payload.
  // Thread: main.
  virtual void deliver_event(std::string_view webview, std::string_view event, const std::string& payload_json) = 0;
};

}  // namespace quolm::plugins
