#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/plugins/app_folders.hpp"
#include "framework/plugins/host_api.hpp"
#include "manifest/manifest.hpp"

// The desktop host: GTK windows with a WebKit web view each, the application origin
// quolm://localhost/ served from the asset table, the page bridge, and the window operations and
// events the shell uses. No toolkit type appears here.
namespace quolm::host {

enum class WindowCode { kNoMonitor = 80, kNotRealized = 81, kNoPointer = 82 };

// Physical pixels unless named logical.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};
struct Monitor {
  PhysicalPosition work_area_position;  // the screen minus panels
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
  // The whole monitor; an empty size means the same as the work area.
  PhysicalPosition position;
  PhysicalSize size;
};

enum class WindowEventKind { kMoved, kResized, kCloseRequested, kFocused, kUnfocused, kScaleFactorChanged, kDestroyed };

struct WindowEvent {
  explicit WindowEvent(WindowEventKind k) : kind(k) {}
  WindowEventKind kind;
  PhysicalPosition position;  // kMoved
  PhysicalSize size;          // kResized
  double scale_factor = 1.0;  // kScaleFactorChanged
  // kCloseRequested: set by the handler to keep the window.
  bool prevent_close = false;
};

// One top-level window and its web view. Thread: main, every member.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimized() const = 0;
  virtual void unminimize() = 0;
  virtual void set_decorations(bool on) = 0;
  virtual bool is_decorated() const = 0;

  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual void set_position_logical(double x, double y) = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  // The web view's size in logical pixels; the window follows it.
  virtual void set_size_logical(double width, double height) = 0;
  virtual double scale_factor() const = 0;
  // The monitor the window is on (or would be on, while hidden).
  virtual Result<Monitor> current_monitor() const = 0;
  // Starts a pointer-driven move; needs the main button to be down on the web view.
  virtual Result<void> start_dragging() = 0;

  // The URL the web view shows now.
  virtual std::string url() const = 0;
};

// Receives every event of every window; runs on the main thread.
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

struct HostOptions {
  manifest::ApplicationManifest manifest;
  // Web storage (localStorage, caches) lives here; empty keeps it in memory only.
  std::filesystem::path data_dir;
  // Test builds only: lets WebKitWebDriver drive the web view. Ignored by release builds.
  bool automation = false;
  // The folders the path plugin names; empty: the XDG folders of the manifest's identifier.
  std::optional<plugins::AppFolders> folders;
  // Development builds only: the origin ("http://localhost:1420") whose server serves the windows'
  // pages in place of the embedded files. Empty: the embedded files, and no other address.
  std::string dev_url;
};

class GtkHost {
 public:
  // Initialises GTK on the calling thread, which becomes the main thread. Fails without a display.
  static Result<std::unique_ptr<GtkHost>> create(HostOptions options);
  virtual ~GtkHost() = default;

  virtual std::shared_ptr<framework::MainExecutor> executor() = 0;
  virtual plugins::HostApi& api() = 0;
  virtual void on_window_event(WindowEventHandler handler) = 0;

  // Adds the framework's own plugins (event, window, app, path, resources) after the builder's,
  // installs the manifest's permission table and builds the application.
  virtual Result<void> build(framework::AppBuilder builder) = 0;
  virtual framework::App& app() = 0;

  // Creates the manifest's windows (hidden unless defined visible), runs the setup hook, then the
  // main loop until exit(). Returns the exit code. Thread: main.
  virtual int run() = 0;
  // Ends the main loop. Thread: any.
  virtual void exit(int code) = 0;

  virtual Window* window(std::string_view label) = 0;
  // None: follow the system. Thread: main.
  virtual void set_app_theme(std::optional<plugins::Theme> theme) = 0;
};

}  // namespace quolm::host
