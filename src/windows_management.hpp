#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/guarded.hpp"
#include "framework/host/gtk/host.hpp"
#include "framework/result.hpp"
#include "framework/state.hpp"
#include "src/tray.hpp"

// The main window's rules: sizing to the work area, placement at the tray icon (or the bottom
// right), the first show, hiding on focus loss and close, the floating mode, and the second launch.
// They act on a ShellApp, so a fake window and clock can drive every case.
namespace quolm::shell {

using SteadyInstant = std::chrono::steady_clock::time_point;

// The three window states, registered once by run; default-constructed means empty / false.
// A poisoned guard is a broken lock: the rules then end the process.
struct WindowShowTime {
  framework::Guarded<std::optional<SteadyInstant>> value;
};
struct WindowHideTime {
  framework::Guarded<std::optional<SteadyInstant>> value;
};
struct FloatingWindowState {
  framework::Guarded<bool> value;
};

inline constexpr double kBaseWidth = 340;
inline constexpr double kBaseHeight = 620;
inline constexpr std::uint32_t kVerticalReserve = 50;  // physical pixels
inline constexpr double kPlacementMargin = 10;         // logical pixels
inline constexpr std::chrono::seconds kShowGuard{1};

// What the window and tray rules need of the running application. Thread: main, every member.
class ShellApp {
 public:
  virtual ~ShellApp() = default;
  virtual host::Window* window(std::string_view label) = 0;
  virtual framework::StateRegistry& state() = 0;
  virtual SteadyInstant now() = 0;
  // The event loop's orderly end with this exit code.
  virtual void exit(int code) = 0;
  // A fault on the main thread: one line on standard error, then the process ends with 101.
  [[noreturn]] virtual void fatal(std::string_view what) = 0;
  // The application's default window icon; none when the program carries no icon.
  virtual std::optional<TrayImage> default_window_icon() = 0;
  // Shows the tray icon and keeps it for the life of the application.
  virtual Result<void> add_tray(TraySpec spec) = 0;
};

// Runs `use` on the value of the window state `State` under its lock, held for that one read or
// write; does nothing when the state is not registered. A broken lock ends the process.
template <class State, class Use>
void with_window_state(ShellApp& app, Use&& use) {
  auto state = app.state().try_get<State>();
  if (!state) return;
  auto guard = state->value.lock();
  if (guard.poisoned()) app.fatal("a window state's lock is poisoned");
  use(*guard);
}

// The floating flag; false when the state is not registered.
bool is_floating_window(ShellApp& app);
// Sizes the window to its monitor and places it at the tray icon, else at the bottom right.
// Every failure inside is absorbed.
void position_main_window(ShellApp& app, host::Window& window);
// The first show at start-up (the setup hook's step).
void init_app(ShellApp& app);
// Every event of every window.
void handle_window_event(ShellApp& app, host::Window& window, host::WindowEvent& event);
// A second launch of the program: shows the window. Arguments and folder are not used.
void on_second_instance(ShellApp& app, const std::vector<std::string>& args, const std::string& cwd);
// The interface's "floating-window-changed" event; the payload is JSON text.
void on_floating_window_changed(ShellApp& app, const std::string& payload_json);

// Time helpers shared with the tray: `now - then`, where a clock standing behind counts as zero.
std::chrono::steady_clock::duration elapsed_since(SteadyInstant now, SteadyInstant then);
void set_show_time(ShellApp& app);
void set_hide_time(ShellApp& app);

}  // namespace quolm::shell
