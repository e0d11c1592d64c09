/*
 * Keeps the main window sized, placed, shown and hidden according to the floating flag and the
 * time of the last show. Start-up, a second launch and leaving floating mode lead to
 * position_main_window, which first fits the size to the monitor, then tries the tray position
 * before the bottom right corner. Move and scale events reach it through reposition_main. The show
 * time has to be stored before the window is shown, because the focus-loss branch of
 * handle_window_event reads it to decide whether to hide.
 */
#include "src/windows_management.hpp"

#include <exception>

#include "framework/host/gtk/pixels.hpp"
#include "framework/log.hpp"
#include "src/positioner.hpp"
#include "src/run.hpp"
#include "src/setup.hpp"

namespace quolm::shell {

namespace {

constexpr std::string_view kTarget = "quolm_desktop_app_lib::windows_management";
using manifest::kMainWindow;

using host::to_i32;
using host::to_u32;

// Runs one positioner move; a fault inside counts as a failure of its own kind.
enum class MoveOutcome { kMoved, kFailed, kFaulted };

// A missing positioner and a std::exception both come back as kFaulted, while a move that merely
// reports failure is kFailed. A thrown value of another type passes through to the caller.
template <class Move>
MoveOutcome guarded_move(ShellApp& app, Move move) {
  auto positioner = app.state().try_get<Positioner>();
  if (!positioner) return MoveOutcome::kFaulted;  // nothing could answer: treated like a fault of the plugin
  try {
    return move(*positioner) ? MoveOutcome::kMoved : MoveOutcome::kFailed;
  } catch (const std::exception&) {
    return MoveOutcome::kFaulted;
  }
}

// Asks for the monitor again: the resize before may have moved the window to another one.
void place_bottom_right(ShellApp& app, host::Window& window) {
  auto monitor = window.current_monitor();
  auto outer = monitor ? window.outer_size() : Result<host::PhysicalSize>(fail("no monitor"));
  // Without a monitor or an outer size there is nothing to compute from, so the positioner's own
  // corner move is tried and its outcome dropped.
  if (!monitor || !outer) {
    (void)guarded_move(app, [&](Positioner& p) { return p.move_bottom_right(window).has_value(); });
    return;
  }
  const auto& area = *monitor;
  const double s = area.scale_factor;
  // Work area edges are physical pixels, divided by the scale to get logical ones. The sum is made
  // in double, so a negative origin is not wrapped by the unsigned width.
  const std::int64_t right = to_i32((static_cast<double>(area.work_area_position.x) + area.work_area_size.width) / s);
  const std::int64_t bottom =
      to_i32((static_cast<double>(area.work_area_position.y) + area.work_area_size.height) / s);
  // With a 1920x1040 area at 0,0, scale 1 and a 340x620 window, x = 1920 - 340 - 10 = 1570 and y =
  // 1040 - 620 - 10 = 410.
  const std::int64_t x = right - to_i32(outer->width / s) - static_cast<std::int64_t>(kPlacementMargin);
  const std::int64_t y = bottom - to_i32(outer->height / s) - static_cast<std::int64_t>(kPlacementMargin);
  window.set_position_logical(static_cast<double>(x), static_cast<double>(y));
}

// Places the main window again after a move or a scale change and gives it the focus back.
void reposition_main(ShellApp& app) {
  host::Window* main = app.window(kMainWindow);
  if (!main) return;
  position_main_window(app, *main);
  if (!main->is_focused()) (void)main->set_focus();
}

}  // namespace

std::chrono::steady_clock::duration elapsed_since(SteadyInstant now, SteadyInstant then) {
  return now > then ? now - then : std::chrono::steady_clock::duration::zero();
}

void set_show_time(ShellApp& app) {
  with_window_state<WindowShowTime>(app, [now = app.now()](auto& when) { when = now; });
}
void set_hide_time(ShellApp& app) {
  with_window_state<WindowHideTime>(app, [now = app.now()](auto& when) { when = now; });
}

bool is_floating_window(ShellApp& app) {
  bool floating = false;
  with_window_state<FloatingWindowState>(app, [&](bool value) { floating = value; });
  return floating;
}

void position_main_window(ShellApp& app, host::Window& window) {
  if (auto monitor = window.current_monitor()) {
    const double scale = monitor->scale_factor;
    const std::uint32_t height = monitor->work_area_size.height;
    // Unsigned: a work area of 50 pixels or less must give 0 instead of wrapping to a huge height.
    const std::uint32_t available = height > kVerticalReserve ? height - kVerticalReserve : 0;
    const std::uint32_t needed = to_u32(kBaseHeight * scale);
    std::uint32_t width_target = static_cast<std::uint32_t>(kBaseWidth);
    std::uint32_t height_target = static_cast<std::uint32_t>(kBaseHeight);
    if (needed > available) {
      // The height limits and the width follows in proportion. At scale 1 a work area 525 high
      // leaves 475, and 475 / 620 * 340 is about 260, so the window becomes 260x475.
      const double h = available / scale;
      const double w = h / kBaseHeight * kBaseWidth;
      width_target = to_u32(w);
      height_target = to_u32(h);
      QUOLM_INFO(kTarget, "Window too large for screen (scale: {}%), scaling down from {}x{} to {}x{}",
                 to_u32(scale * 100), kBaseWidth, kBaseHeight, width_target, height_target);
    }
    if (width_target == kBaseWidth && height_target == kBaseHeight) {
      // Only the height tells whether the window still has its base size.
      if (auto inner = window.inner_size(); inner && to_u32(inner->height / scale) != kBaseHeight) {
        QUOLM_INFO(kTarget, "Resetting window to base size: 340x620");
        window.set_size_logical(kBaseWidth, kBaseHeight);
      }
    } else {
      QUOLM_INFO(kTarget, "Resizing window to fit screen: {}x{}", width_target, height_target);
      window.set_size_logical(width_target, height_target);
    }
  }

  QUOLM_TRACE(kTarget, "Position window, tray if available, else manually calculate position");
  // Placement comes after sizing because the corner is worked out from the outer size. kFailed
  // moves on to the corner silently; only kFaulted is logged.
  const auto outcome = guarded_move(app, [&](Positioner& p) { return p.move_tray_center(window).has_value(); });
  if (outcome == MoveOutcome::kMoved) return;
  if (outcome == MoveOutcome::kFaulted) QUOLM_ERROR(kTarget, "Tray position is not set, use default bottom right");
  place_bottom_right(app, window);
}

void init_app(ShellApp& app) {
  host::Window* window = app.window(kMainWindow);
  if (!window) return;
  // Stored before show, so a focus loss right after it already falls within kShowGuard.
  set_show_time(app);
  window->show();
  const bool floating = is_floating_window(app);
  QUOLM_INFO(kSetupTarget, "init_app: FloatingWindowState = {}, should_position = {}", floating, !floating);
  window->set_decorations(floating);
  QUOLM_INFO(kSetupTarget, "init_app: Window decorations set to: {}", floating);
  if (!floating) {
    QUOLM_INFO(kSetupTarget, "init_app: Positioning window");
    position_main_window(app, *window);
    if (auto focused = window->set_focus(); !focused) app.fatal("init_app: the main window cannot take the focus");
  } else {
    QUOLM_INFO(kSetupTarget, "init_app: Floating window enabled, skipping positioning and focus");
  }
}

void handle_window_event(ShellApp& app, host::Window& window, host::WindowEvent& event) {
  switch (event.kind) {
    case host::WindowEventKind::kMoved:
      if (is_floating_window(app) || !window.is_visible()) return;
      QUOLM_TRACE(kTarget, "Window moved while visible, repositioning");
      // The main window is looked up again by its label, whichever window sent the event.
      reposition_main(app);
      return;
    case host::WindowEventKind::kScaleFactorChanged:
      if (is_floating_window(app)) return;
      QUOLM_INFO(kTarget, "Scale factor changed, repositioning window");
      reposition_main(app);
      return;
    case host::WindowEventKind::kCloseRequested:
      // The program lives in the tray: closing only hides.
      window.hide();
      event.prevent_close = true;
      return;
    case host::WindowEventKind::kUnfocused: {
      if (is_floating_window(app)) {
        QUOLM_TRACE(kTarget, "Floating window enabled, skipping auto-hide");
        return;
      }
      // Stays empty when no show was recorded or the state is not registered; the guard then does
      // not apply and the window hides.
      std::optional<SteadyInstant> shown;
      with_window_state<WindowShowTime>(app, [&](const auto& when) { shown = when; });
      // For a window shown at 10.0 s, a focus loss at 10.4 s is ignored and one at 11.0 s hides
      // it, as the comparison is strict.
      if (shown && elapsed_since(app.now(), *shown) < kShowGuard) {
        QUOLM_TRACE(kTarget, "Window just shown, skipping auto-hide");
        return;
      }
      window.hide();
      set_hide_time(app);
      return;
    }
    default:
      return;
  }
}

void on_second_instance(ShellApp& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  QUOLM_TRACE(kRootTarget, "Try to open window from single instance (Windows)");
  host::Window* window = app.window(kMainWindow);
  if (!window) return;
  QUOLM_TRACE(kRootTarget, "Window found, show instead of creating a new instance");
  set_show_time(app);
  window->show();
  if (is_floating_window(app)) return;
  position_main_window(app, *window);
  (void)window->set_focus();
}

void on_floating_window_changed(ShellApp& app, const std::string& payload_json) {
  QUOLM_INFO(kSetupTarget, "Received floating-window-changed event");
  constexpr std::string_view kBlanks = " \t\r\n";
  std::string_view payload = payload_json;
  const auto first = payload.find_first_not_of(kBlanks);
  payload = first == std::string_view::npos ? std::string_view{} : payload.substr(first);
  // For blank text find_last_not_of returns npos, and npos + 1 is 0, so the view stays empty and
  // is refused below.
  payload = payload.substr(0, payload.find_last_not_of(kBlanks) + 1);
  if (payload != "true" && payload != "false") {
    QUOLM_ERROR(kSetupTarget, "Failed to parse floating window state from event payload");
    return;
  }
  const bool floating = payload == "true";
  QUOLM_INFO(kSetupTarget, "Floating window state changed to: {}", floating);
  // Stored before the window is touched, so the flag holds even without a window and later move
  // events see the new mode.
  with_window_state<FloatingWindowState>(app, [floating](bool& value) { value = floating; });
  host::Window* window = app.window(kMainWindow);
  if (!window) return;
  window->set_decorations(floating);
  QUOLM_INFO(kSetupTarget, "Window decorations set to: {}", floating);
  if (floating || !window->is_visible()) return;
  position_main_window(app, *window);
  (void)window->set_focus();
  QUOLM_INFO(kSetupTarget, "Window moved back to default position (tray or bottom/top right)");
}

}  // namespace quolm::shell
