#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/host/gtk/host.hpp"
#include "framework/result.hpp"
#include "src/positioner.hpp"

// The tray icon and its one-item menu: the way a user brings up the main window and quits.
namespace quolm::shell {

class ShellApp;

// An image as the notification area takes it: straight RGBA rows, 4 bytes a pixel.
struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class TrayEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kDown, kUp };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::kClick;
  MouseButton button = MouseButton::kLeft;
  MouseButtonState state = MouseButtonState::kUp;
  host::PhysicalPosition position;
  TrayRect rect;  // the icon on the screen
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

// What create_tray hands to the application; the application owns the icon from then on.
struct TraySpec {
  std::string id;
  TrayImage icon;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::vector<TrayMenuItem> menu;
  std::function<void(std::string_view item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

inline constexpr std::chrono::milliseconds kTrayClickDebounce{300};

// Creates the menu "quit"/"Quit" and the icon "tray" with the two handlers below. Fails when the
// desktop has no notification area to show it in; ends the process when the application has no
// default window icon. Thread: main.
Result<void> create_tray(ShellApp& app);

// "quit" ends the application with exit code 0; other identifiers do nothing. Thread: main.
void handle_tray_menu_event(ShellApp& app, std::string_view item_id);
// A left button's release shows or hides the window; every other event is ignored. Thread: main.
void handle_tray_icon_event(ShellApp& app, const TrayIconEvent& event);

}  // namespace quolm::shell
