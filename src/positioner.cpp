/*
 * Places a window beside the tray icon or in its monitor's bottom-right corner. The tray rectangle
 * is the only shared state, guarded by a mutex; both moves compute the window's top-left corner in
 * physical pixels and leave the conversion to move_physical.
 */
#include "src/positioner.hpp"

#include <memory>

namespace quolm::shell {

void Positioner::set_tray_rect(const TrayRect& rect) {
  std::lock_guard lock(mutex_);
  tray_ = rect;
}

std::optional<TrayRect> Positioner::tray_rect() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

namespace {

// The window's position is set in logical pixels; the rules here work in physical ones.
void move_physical(host::Window& window, std::int64_t x, std::int64_t y) {
  // A scale of zero or below counts as 1, which avoids a division by zero; at scale 1.5, x 300
  // becomes 200.
  const double s = window.scale_factor() > 0 ? window.scale_factor() : 1.0;
  window.set_position_logical(static_cast<double>(x) / s, static_cast<double>(y) / s);
}

}  // namespace

Result<void> Positioner::move_tray_center(host::Window& window) const {
  const auto tray = tray_rect();
  if (!tray) return fail(PositionerCode::kNoTrayPosition, "tray position not set");
  auto size = window.outer_size();
  if (!size) return fail(PositionerCode::kNoWindowSize, size.error().message);
  // Starting from int64 keeps the subtraction from wrapping: icon x 1000 and width 24 with a
  // window 300 wide give 1000 + 12 - 150 = 862.
  const std::int64_t x = std::int64_t{tray->x} + tray->width / 2 - size->width / 2;
  std::int64_t y = std::int64_t{tray->y} - size->height;
  if (y < 0) y = std::int64_t{tray->y} + tray->height;
  move_physical(window, x, y);
  return {};
}

Result<void> Positioner::move_bottom_right(host::Window& window) const {
  auto monitor = window.current_monitor();
  if (!monitor) return fail(PositionerCode::kNoMonitor, monitor.error().message);
  auto size = window.outer_size();
  if (!size) return fail(PositionerCode::kNoWindowSize, size.error().message);
  // The whole monitor, panels included.
  const auto& m = *monitor;
  // A monitor that reports a zero width or height is replaced by its work area.
  const bool whole = m.size.width > 0 && m.size.height > 0;
  const auto at = whole ? m.position : m.work_area_position;
  const auto extent = whole ? m.size : m.work_area_size;
  const std::int64_t x = std::int64_t{at.x} + extent.width - size->width;
  const std::int64_t y = std::int64_t{at.y} + extent.height - size->height;
  move_physical(window, x, y);
  return {};
}

Result<void> register_positioner(framework::StateRegistry& state) {
  if (!state.manage(std::make_shared<Positioner>())) {
    return fail(PositionerCode::kRegistered, "the window positioner is registered already");
  }
  return {};
}

}  // namespace quolm::shell
