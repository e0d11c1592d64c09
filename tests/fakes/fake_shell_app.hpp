#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "framework/state.hpp"
#include "src/windows_management.hpp"

// A window and an application for the window and tray rules: the window records every operation
// and answers queries from its fields; the application's clock is set by the test.
namespace quolm::testing {

// A monitor whose work area is all of it.
inline host::Monitor work_area(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                               double scale) {
  host::Monitor m;
  m.work_area_position = {x, y};
  m.work_area_size = {width, height};
  m.scale_factor = scale;
  return m;
}

class FakeWindow final : public host::Window {
 public:
  // What the window reports.
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool decorated = false;
  bool focus_fails = false;
  std::optional<host::Monitor> monitor = work_area(0, 0, 1920, 1040, 1.0);
  std::optional<host::PhysicalSize> inner = host::PhysicalSize{340, 620};
  std::optional<host::PhysicalSize> outer = host::PhysicalSize{340, 620};
  // Every operation, in order: "show", "hide", "focus", "unminimize", "decorations:true",
  // "size:260x475", "move:1570,410".
  std::vector<std::string> ops;

  const std::string& label() const override { return label_; }
  void show() override {
    ops.push_back("show");
    visible = true;
  }
  void hide() override {
    ops.push_back("hide");
    visible = false;
  }
  Result<void> set_focus() override {
    ops.push_back("focus");
    if (focus_fails) return fail("focus refused");
    focused = true;
    return {};
  }
  bool is_visible() const override { return visible; }
  bool is_focused() const override { return focused; }
  bool is_minimized() const override { return minimized; }
  void unminimize() override {
    ops.push_back("unminimize");
    minimized = false;
  }
  void set_decorations(bool on) override {
    ops.push_back(fmt::format("decorations:{}", on));
    decorated = on;
  }
  bool is_decorated() const override { return decorated; }
  Result<host::PhysicalPosition> outer_position() const override { return host::PhysicalPosition{}; }
  void set_position_logical(double x, double y) override { ops.push_back(fmt::format("move:{},{}", x, y)); }
  Result<host::PhysicalSize> inner_size() const override {
    if (!inner) return fail("no size");
    return *inner;
  }
  Result<host::PhysicalSize> outer_size() const override {
    if (!outer) return fail("no size");
    return *outer;
  }
  void set_size_logical(double width, double height) override {
    ops.push_back(fmt::format("size:{}x{}", width, height));
  }
  double scale_factor() const override { return monitor ? monitor->scale_factor : 1.0; }
  Result<host::Monitor> current_monitor() const override {
    if (!monitor) return fail("no monitor");
    return *monitor;
  }
  Result<void> start_dragging() override { return {}; }
  std::string url() const override { return "quolm://localhost/index.html"; }

  // The operations of one kind only ("move:", "size:").
  std::vector<std::string> ops_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& op : ops) {
      if (op.starts_with(prefix)) out.push_back(op);
    }
    return out;
  }

 private:
  std::string label_ = "main";
};

// Thrown by fatal(): the test sees where the process would have ended.
struct ProcessEnded : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FakeShellApp final : public shell::ShellApp {
 public:
  // The window "main"; null: the application has none.
  FakeWindow* main = nullptr;
  // Replaced whole to start from an empty registry.
  std::unique_ptr<framework::StateRegistry> states = std::make_unique<framework::StateRegistry>();
  shell::SteadyInstant clock{std::chrono::hours(1)};
  std::vector<int> exits;
  std::optional<shell::TrayImage> icon = shell::TrayImage{1, 1, {0, 0, 0, 255}};
  std::optional<Error> tray_failure;
  std::optional<shell::TraySpec> tray;

  // The three window states, as run registers them.
  void manage_window_states() {
    states->manage(std::make_shared<shell::WindowShowTime>());
    states->manage(std::make_shared<shell::WindowHideTime>());
    states->manage(std::make_shared<shell::FloatingWindowState>());
  }
  void advance(std::chrono::milliseconds by) { clock += by; }

  host::Window* window(std::string_view label) override { return label == "main" ? main : nullptr; }
  framework::StateRegistry& state() override { return *states; }
  shell::SteadyInstant now() override { return clock; }
  void exit(int code) override { exits.push_back(code); }
  [[noreturn]] void fatal(std::string_view what) override { throw ProcessEnded(std::string(what)); }
  std::optional<shell::TrayImage> default_window_icon() override { return icon; }
  Result<void> add_tray(shell::TraySpec spec) override {
    if (tray_failure) return tl::unexpected(*tray_failure);
    tray = std::move(spec);
    return {};
  }
};

}  // namespace quolm::testing
