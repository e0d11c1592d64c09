#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "framework/host/gtk/host.hpp"
#include "framework/result.hpp"
#include "framework/state.hpp"

// The window positioner: knows the tray icon's last rectangle and finds the tray-centre and
// bottom-right positions of a window. Kept in the managed-state registry; the tray's click
// handler tells it where the icon is.
namespace quolm::shell {

enum class PositionerCode {
  kNoTrayPosition = 90,  // no tray icon rectangle known yet (none before the first click on the icon)
  kNoMonitor = 91,       // the window's monitor cannot be found
  kNoWindowSize = 92,    // the window's outer size cannot be read
  kRegistered = 93,      // a positioner is registered already
};

// The tray icon's rectangle on the screen, physical pixels.
struct TrayRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const TrayRect&, const TrayRect&) = default;
};

class Positioner {
 public:
  // Thread: any.
  void set_tray_rect(const TrayRect& rect);
  std::optional<TrayRect> tray_rect() const;

  // The window's outer rectangle centred horizontally on the icon, directly above it, or
  // directly below it when it would start above the screen's top. Fails while no icon rectangle
  // is known. Thread: main.
  Result<void> move_tray_center(host::Window& window) const;
  // The window's outer rectangle in the bottom-right corner of its whole monitor. Thread: main.
  Result<void> move_bottom_right(host::Window& window) const;

 private:
  mutable std::mutex mutex_;
  std::optional<TrayRect> tray_;
};

// Adds the positioner to the registry. Fails when one is registered already.
Result<void> register_positioner(framework::StateRegistry& state);

}  // namespace quolm::shell
