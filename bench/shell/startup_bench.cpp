// Timed measurement of the whole program against a bare WebKitGTK page, each a process of its
// own started the same way (run it under a display: tests/host/run-gui build/release/bench/shell/shell_startup_bench):
//   start-up to first paint: from the spawn until the window shows drawn pixels, seen over X
//   idle resident memory: the process and its web processes, some seconds after the first paint
// The program runs with a fresh home and no tunnel service (its watchers only report it missing).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench/support/process_memory.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kBareTitle = "bare-webkit-page";
constexpr auto kIdle = std::chrono::seconds(5);
constexpr int kRounds = 9;

std::optional<Window> find_window(Display* display, const char* title) {
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  std::optional<Window> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// True once more than 1% of the window's pixels differ from its corner: something is drawn.
bool drawn(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long corner = XGetPixel(image, 0, 0) & 0xffffff;
  long differing = 0;
  for (int y = 0; y < attributes.height; y += 2) {
    for (int x = 0; x < attributes.width; x += 2) {
      if ((XGetPixel(image, x, y) & 0xffffff) != corner) ++differing;
    }
  }
  XDestroyImage(image);
  return differing * 4 > static_cast<long>(attributes.width) * attributes.height / 100;
}

struct Sample {
  double paint_ms = 0;
  long rss_kb = 0;
};

struct Spread {
  double median = 0, low = 0, high = 0;
  std::string text() const {
    char out[64];
    std::snprintf(out, sizeof out, "%.0f (%.0f-%.0f)", median, low, high);
    return out;
  }
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

template <typename Field>
Spread spread(const std::vector<Sample>& samples, Field field) {
  std::vector<double> values;
  for (const auto& s : samples) values.push_back(field(s));
  return spread(std::move(values));
}

// Started through the tests' process holder; what it does not do, timing the start to the first
// drawn pixels over X and reading the process tree's memory, is done here.
std::optional<Sample> measure(Display* display, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const char* title, std::chrono::seconds idle) {
  quolm::testing::Launch launch;
  launch.argv = argv;
  launch.env = env;
  launch.ready_line = false;
  const auto start = Clock::now();
  quolm::testing::FixtureProcess process;
  try {
    process.start(launch);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  while (Clock::now() - start < std::chrono::seconds(120)) {
    if (auto window = find_window(display, title); window && drawn(display, *window)) {
      Sample sample;
      sample.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (idle.count() > 0) {
        std::this_thread::sleep_for(idle);
        sample.rss_kb = quolm::bench::tree_rss_kb(process.pid());
      }
      return sample;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// The baseline: a plain web view in a window of the program's size showing a logo-sized image.
int run_bare_page() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kBareTitle);
  GtkWidget* view = webkit_web_view_new();
  gtk_widget_set_size_request(view, 340, 620);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style='margin:0;background:#000;display:flex;height:100vh;"
                            "align-items:center;justify-content:center'><div style='width:96px;height:96px;"
                            "border-radius:48px;background:#3b7ddd'></div></body></html>",
                            "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}

}  // namespace

// shell_startup_bench [--rounds N] [--paint-only] [--program PATH]...
//   --paint-only: no idle wait, no memory figures
//   --program: the build to measure (default: this build's program); given more than once, each
//              build is measured in every round against the same bare page (before/after a change)
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return run_bare_page();
  int rounds = kRounds;
  std::chrono::seconds idle = kIdle;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--paint-only") == 0) {
      idle = std::chrono::seconds(0);
    } else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
      programs.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: shell_startup_bench [--rounds N] [--paint-only] [--program PATH]...\n");
      return 2;
    }
  }
  if (programs.empty()) programs.emplace_back(QUOLM_PROGRAM);
  Display* display = XOpenDisplay(nullptr);
  // Windows come and go while they are looked at: a vanished one is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (!display) {
    std::fprintf(stderr, "shell_startup_bench: no display\n");
    return 1;
  }
  const quolm::testing::TempDir scratch;
  const std::filesystem::path& dir = scratch.path();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.push_back(entry);
  }
  env.push_back("HOME=" + (dir / "home").string());
  env.push_back("XDG_RUNTIME_DIR=" + dir.string());
  env.push_back("QUOLM_TEST_SERVICE_SOCKET=" + (dir / "no-service.sock").string());
  std::filesystem::create_directories(dir / "home");

  // Entry 0 is the bare page, then the programs.
  struct Contestant {
    std::vector<std::string> argv;
    const char* title;
    std::vector<Sample> samples;
    std::vector<double> paint_ratios;  // against the bare page of the same round
  };
  std::vector<Contestant> all;
  all.push_back({{argv[0], "--bare"}, kBareTitle, {}, {}});
  for (const auto& path : programs) all.push_back({{path}, "QuolmVPN", {}, {}});

  // One start of each first, not counted: the program's first start in this session bus activates
  // the secret service, which a desktop session already runs; caches warm up for all.
  for (auto& c : all) (void)measure(display, c.argv, env, c.title, std::chrono::seconds(0));
  // Each round starts with another entry, so that load from other work on the machine and warm
  // caches fall on all alike; the spread of the per-round ratios is printed with them.
  for (int i = 0; i < rounds; ++i) {
    std::vector<std::optional<Sample>> got(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
      const std::size_t j = (static_cast<std::size_t>(i) + k) % all.size();
      got[j] = measure(display, all[j].argv, env, all[j].title, idle);
    }
    if (std::any_of(got.begin(), got.end(), [](const auto& g) { return !g; })) {
      std::fprintf(stderr, "shell_startup_bench: round %d: no first paint\n", i);
      continue;
    }
    std::printf("round %d: bare page %.0f ms", i, got[0]->paint_ms);
    for (std::size_t j = 0; j < all.size(); ++j) {
      all[j].samples.push_back(*got[j]);
      if (j == 0) continue;
      all[j].paint_ratios.push_back(got[j]->paint_ms / got[0]->paint_ms);
      std::printf(", program%s %.0f ms (%.2f)", all.size() > 2 ? std::to_string(j).c_str() : "", got[j]->paint_ms,
                  all[j].paint_ratios.back());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  if (all[0].samples.empty()) return 1;
  auto paint = [](const Sample& s) { return s.paint_ms; };
  auto rss = [](const Sample& s) { return static_cast<double>(s.rss_kb); };
  const Spread bare_paint = spread(all[0].samples, paint), bare_rss = spread(all[0].samples, rss);
  std::printf("start-up to first paint (%zu rounds): bare page %s ms\n", all[0].samples.size(),
              bare_paint.text().c_str());
  for (std::size_t j = 1; j < all.size(); ++j) {
    const Spread ratio = spread(all[j].paint_ratios);
    std::printf("  program %s: %s ms, ratio median %.2f, range %.2f-%.2f (goal <= 1.3)\n", all[j].argv[0].c_str(),
                spread(all[j].samples, paint).text().c_str(), ratio.median, ratio.low, ratio.high);
  }
  if (idle.count() > 0) {
    std::printf("idle resident memory (with web processes): bare page %s kB\n", bare_rss.text().c_str());
    for (std::size_t j = 1; j < all.size(); ++j) {
      const Spread program_rss = spread(all[j].samples, rss);
      std::printf("  program %s: %s kB, ratio of medians %.2f (goal <= 1.3)\n", all[j].argv[0].c_str(),
                  program_rss.text().c_str(), program_rss.median / bare_rss.median);
    }
  }
  return 0;
}
