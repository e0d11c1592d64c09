#pragma once
// Whether a window has drawn, and when it has settled, seen from outside over X: the one rule used
// by the shell's start-up benchmark, the whole-program test's start-up figures (through the
// quolm_window_watch tool) and the demo's screenshot.
//   drawn:   more than 1% of the window's pixels differ from its top-left corner
//   settled: the last change of the window's pixels before `settle` passes without any
//   past the first look (optional): settled, but on a look other than the first drawn frame, so a
//     splash that holds still longer than `settle` (a slow start) is not taken for the first screen

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quolm::bench {

using WatchClock = std::chrono::steady_clock;

// A window's pixels, 0xRRGGBB each, row by row.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  bool operator==(const Frame&) const = default;
};

inline std::optional<Window> find_window(Display* display, const std::string& title) {
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::optional<Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// The pixels of a viewable window (none while it is unmapped or gone).
inline std::optional<Frame> grab(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Frame frame{attributes.width, attributes.height, {}};
  frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
  for (int y = 0; y < frame.height; ++y) {
    std::uint32_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width;
    if (image->bits_per_pixel == 32) {
      // The usual depth-24 visual: read the row as it is, without a call per pixel.
      std::memcpy(row, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                  static_cast<std::size_t>(frame.width) * 4);
      for (int x = 0; x < frame.width; ++x) row[x] &= 0xffffff;
    } else {
      for (int x = 0; x < frame.width; ++x) row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff);
    }
  }
  XDestroyImage(image);
  return frame;
}

// Every second pixel of every second row is looked at: an empty or one-colour page has next to none.
inline bool drawn(const Frame& frame) {
  if (frame.pixels.empty()) return false;
  const std::uint32_t corner = frame.pixels[0];
  long differing = 0;
  for (int y = 0; y < frame.height; y += 2) {
    for (int x = 0; x < frame.width; x += 2) {
      if (frame.pixels[static_cast<std::size_t>(y) * frame.width + x] != corner) ++differing;
    }
  }
  return differing * 4 > static_cast<long>(frame.width) * frame.height / 100;
}

struct Moment {
  WatchClock::time_point at;
  Frame frame;
};

struct Watched {
  Moment first;    // the first drawn frame
  Moment settled;  // the frame it then kept for the settle time, and when it appeared
};

struct WatchOptions {
  std::chrono::milliseconds settle{2000};
  std::chrono::milliseconds timeout{120000};
  // With a value: a window still changing this long after its first drawn frame (an animation)
  // counts as settled at its last frame.
  std::optional<std::chrono::milliseconds> settle_within;
  // True: only a look other than the first drawn frame can settle (the first frame is a splash);
  // `settle_within` then counts from the first change away from it.
  bool past_first = false;
  std::chrono::milliseconds interval{5};
  // Asked between looks: false ends the watch without a result (the watched process ended).
  std::function<bool()> alive = [] { return true; };
  // Told at the first drawn frame, while the watch goes on.
  std::function<void(const Moment&)> on_first = [](const Moment&) {};
};

// Looks at the window titled `title` until it has drawn and then held still for the settle time.
inline std::optional<Watched> watch_window(Display* display, const std::string& title, const WatchOptions& options) {
  const auto start = WatchClock::now();
  std::optional<Watched> seen;
  // When the watch may start to settle: the first drawn frame, or with `past_first` the first
  // frame that differs from it.
  std::optional<WatchClock::time_point> counting;
  while (WatchClock::now() - start < options.timeout) {
    if (!options.alive()) return std::nullopt;
    const auto window = find_window(display, title);
    std::optional<Frame> frame = window ? grab(display, *window) : std::nullopt;
    const auto now = WatchClock::now();
    if (!seen) {
      if (frame && drawn(*frame)) {
        seen = Watched{{now, *frame}, {now, std::move(*frame)}};
        if (!options.past_first) counting = now;
        options.on_first(seen->first);
      }
    } else if (frame && !(*frame == seen->settled.frame)) {
      seen->settled = {now, std::move(*frame)};
      if (!counting && !(seen->settled.frame == seen->first.frame)) counting = now;
    } else if (counting && now - seen->settled.at >= options.settle &&
               !(options.past_first && seen->settled.frame == seen->first.frame)) {
      return seen;
    }
    if (counting && options.settle_within && now - *counting >= *options.settle_within) return seen;
    std::this_thread::sleep_for(options.interval);
  }
  return std::nullopt;
}

}  // namespace quolm::bench
