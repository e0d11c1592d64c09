// The window rule over a real X window whose looks change only from inside the watch's own calls,
// so what the watch has seen, and in which order, does not depend on the machine's speed.
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's names.
#include <gtest/gtest.h>

#include "bench/support/window_watch.hpp"

#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "window-watch-probe";

// A window that shows a "splash" (a small square) and, when told, a "screen" (a wide band).
class Probe {
 public:
  Probe() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    window_ =
        XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 200, 200, 0, 0, WhitePixel(display_, screen));
    XStoreName(display_, window_, kTitle);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc_, 0x7c3aed);
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~Probe() {
    if (!display_) return;
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  void splash() { fill(80, 80, 40, 40); }
  void screen() { fill(0, 0, 200, 120); }

 private:
  void fill(int x, int y, int w, int h) {
    XFillRectangle(display_, window_, gc_, x, y, w, h);
    XSync(display_, False);
  }
  Display* display_;
  Window window_ = 0;
  GC gc_ = nullptr;
};

// The splash holds still past the settle time (settle 0: at once); the screen comes three looks
// after the first drawn frame. Past the first look the watch waits for it; without that option
// (a program without a splash) the held first look is what it settles on.
TEST(WindowWatch, PastTheFirstLookAHeldSplashIsNotTheSettledScreen) {
  for (const bool past_first : {true, false}) {
    SCOPED_TRACE(past_first ? "past the first look" : "plain");
    Probe probe;
    ASSERT_TRUE(probe.open()) << "no display";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    quolm::bench::WatchOptions options;
    options.settle = 0ms;
    options.timeout = 60s;
    options.interval = 1ms;
    options.past_first = past_first;
    int looks_after_first = -1;
    options.on_first = [&](const quolm::bench::Moment&) { looks_after_first = 0; };
    options.alive = [&] {
      if (looks_after_first < 0) {
        probe.splash();
      } else if (++looks_after_first == 3) {
        probe.screen();
      }
      return true;
    };
    const auto seen = quolm::bench::watch_window(display, kTitle, options);
    XCloseDisplay(display);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->settled.frame != seen->first.frame, past_first);
  }
}

}  // namespace
