#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/host/gtk/host.hpp"
#include "manifest/manifest.hpp"
#include "src/shell_app_gtk.hpp"
#include "src/windows_management.hpp"
#include "tests/shell/sni_host.hpp"
#include "tests/support/eventually.hpp"

const quolm::manifest::AssetTable& fixture_assets();

// Support for the shell's GUI tests: the real host with the fixture page and the three window
// states, and a driver thread that runs the scenario against the running loop.
namespace quolm::testing {

// Runs `fn` on the main loop and waits for its result. Thread: the driver's.
template <class Fn>
auto on_main(host::GtkHost& host, Fn fn) -> decltype(fn()) {
  using T = decltype(fn());
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  host.executor()->post([done, fn]() mutable { done->set_value(fn()); });
  return result.get();
}

struct WindowProbe {
  bool visible = false;
  bool decorated = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

inline WindowProbe probe(host::GtkHost& host) {
  return on_main(host, [&host] {
    WindowProbe p;
    host::Window* w = host.window("main");
    if (!w) return p;
    p.visible = w->is_visible();
    p.decorated = w->is_decorated();
    if (auto at = w->outer_position()) {
      p.x = at->x;
      p.y = at->y;
    }
    return p;
  });
}

// Waits (polling the loop) until `ok` holds for the probe; returns the last probe.
inline WindowProbe wait_for(host::GtkHost& host, const std::function<bool(const WindowProbe&)>& ok) {
  WindowProbe p;
  (void)eventually(
      [&] {
        p = probe(host);
        return ok(p);
      },
      std::chrono::seconds(20), std::chrono::milliseconds(10));
  return p;
}

// The loop's exit code when the driver returns and nothing else ended the loop.
inline constexpr int kDriverDone = 77;

struct ShellRun {
  // Adds to the application before it is built (plugins, states).
  std::function<void(framework::AppBuilder&)> configure;
  // Runs on the main thread as the setup hook.
  std::function<void(host::GtkHost&)> setup;
  // Runs on a thread of its own once setup is done; when it returns the loop ends with
  // kDriverDone unless something else ended it first.
  std::function<void(host::GtkHost&)> driver;
  bool floating = false;
  // Set once the loop has ended (a driver that made the program quit may wait for it).
  std::shared_ptr<std::atomic<bool>> loop_ended = std::make_shared<std::atomic<bool>>(false);
};

// The real host with the fixture page; returns the loop's exit code.
int run_shell(const ShellRun& run);

}  // namespace quolm::testing
