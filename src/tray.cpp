#include "src/tray.hpp"

#include <exception>

#include "framework/log.hpp"
#include "src/windows_management.hpp"

namespace quolm::shell {

namespace {

constexpr std::string_view kTarget = "quolm_desktop_app_lib::tray";
constexpr std::string_view kQuit = "quit";

void show_and_focus(ShellApp& app, host::Window& window) {
  window.unminimize();
  window.show();
  (void)window.set_focus();
  set_show_time(app);
}

// A click on the icon's release that finds the window hidden this soon after a hide is the
// second half of a click that hid it (through the focus loss): it is swallowed once.
bool swallow_after_hide(ShellApp& app) {
  std::optional<SteadyInstant> hidden;
  with_window_state<WindowHideTime>(app, [&](const auto& when) { hidden = when; });
  if (!hidden || elapsed_since(app.now(), *hidden) >= kTrayClickDebounce) return false;
  with_window_state<WindowHideTime>(app, [](auto& when) { when.reset(); });
  return true;
}

}  // namespace

Result<void> create_tray(ShellApp& app) {
  QUOLM_TRACE(kTarget, "Creating tray...");
  TraySpec spec;
  spec.id = "tray";
  spec.menu.push_back(TrayMenuItem{std::string(kQuit), "Quit", true});
  auto icon = app.default_window_icon();
  if (!icon) app.fatal("create_tray: the application has no default window icon");
  spec.icon = std::move(*icon);
  spec.icon_as_template = true;
  spec.menu_on_left_click = false;
  // The application outlives its tray icon, so the handlers may hold it by reference.
  spec.on_menu_event = [&app](std::string_view id) { handle_tray_menu_event(app, id); };
  spec.on_icon_event = [&app](const TrayIconEvent& event) { handle_tray_icon_event(app, event); };
  return app.add_tray(std::move(spec));
}

void handle_tray_menu_event(ShellApp& app, std::string_view item_id) {
  if (item_id == kQuit) app.exit(0);
}

void handle_tray_icon_event(ShellApp& app, const TrayIconEvent& event) {
  if (event.kind != TrayEventKind::kClick || event.button != MouseButton::kLeft ||
      event.state != MouseButtonState::kUp) {
    return;
  }
  bool floating = false;
  if (app.state().try_get<FloatingWindowState>()) {
    floating = is_floating_window(app);
  } else {
    QUOLM_WARN(kTarget, "tray: FloatingWindowState not available");
  }
  auto positioner = app.state().try_get<Positioner>();
  // The only place the positioner learns where the icon is.
  if (!floating && positioner) positioner->set_tray_rect(event.rect);

  host::Window* window = app.window(manifest::kMainWindow);
  if (!window) return;
  const bool focused = window->is_focused();
  const bool visible = window->is_visible();
  if (window->is_minimized()) {
    // Restored where it was, not placed.
    show_and_focus(app, *window);
    return;
  }
  if (visible) {
    window->hide();
    set_hide_time(app);
    return;
  }
  if (swallow_after_hide(app)) return;
  if (!focused) show_and_focus(app, *window);
  if (floating) {
    QUOLM_INFO(kTarget, "tray click: NOT moving window (floating enabled)");
    return;
  }
  QUOLM_INFO(kTarget, "tray click: Moving window to TrayCenter (floating disabled)");
  bool moved = false;
  try {
    moved = positioner && positioner->move_tray_center(*window).has_value();
  } catch (const std::exception&) {
    moved = false;
  }
  if (moved) return;
  QUOLM_WARN(kTarget, "tray click: TrayCenter unavailable, using fallback position");
  position_main_window(app, *window);
}

}  // namespace quolm::shell
