// Timed measurement of the whole program against a bare WebKitGTK page, each a process of its
// own started the same way, in alternating order (run it under a display:
// tests/host/run-gui build/release/bench/shell/shell_startup_bench):
//   first paint: from the spawn until the window shows drawn pixels (the program's splash logo)
//   usable window: until the window took the look it then kept (the program's first screen),
//     less the splash's fixed 500 ms, against the bare page's first paint
//   memory after start-up, some seconds after the first paint, from /proc/PID/smaps_rollup of the
//     process and its web processes: anonymous memory (heaps, stacks, anonymous maps) is the
//     figure compared; file-backed pages are printed apart, uncompared, since how much of them
//     counts as private or as a proportional share moves with whoever else maps the same
//     libraries (this bench, the bare page's parent, maps WebKit too)
//   the machine's load average before and after each start, since other work slows a start
// The window rule is the one of bench/support/window_watch.hpp. The program runs with a fresh
// home and no tunnel service (its watchers only report it missing), so its first screen is the
// signed-out terms.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench/support/machine.hpp"
#include "bench/support/process_memory.hpp"
#include "bench/support/window_watch.hpp"
#include "framework/host/gtk/painting.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = quolm::bench::WatchClock;
constexpr const char* kBareTitle = "bare-webkit-page";
constexpr auto kIdle = std::chrono::seconds(5);
constexpr auto kSettle = std::chrono::milliseconds(2000);
constexpr double kSplashMs = 500;
constexpr int kRounds = 9;

struct Sample {
  double paint_ms = 0;
  double usable_ms = 0;
  quolm::bench::Memory own, web;  // the process's own and its descendants'
  long heap_kb = 0;
  quolm::bench::LoadAverage load_before, load_after;  // around the start and its memory reading
  quolm::bench::Memory all() const {
    quolm::bench::Memory m = own;
    return m += web;
  }
};

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// One line per figure: its median and range, so that runs can be compared line by line.
void figure(const char* name, const char* unit, const Spread& s, const char* goal = nullptr) {
  const char* format = unit[0] ? "%s: median %.0f %s (%.0f\u2013%.0f)" : "%s: ratio median %.2f%s (%.2f\u2013%.2f)";
  std::printf(format, name, s.median, unit, s.low, s.high);
  if (goal) std::printf(", goal %s", goal);
  std::printf("\n");
}

// The 1-minute load average before and after one start ("load 0.52\u21920.61").
std::string load_span(const Sample& s) {
  char text[64];
  std::snprintf(text, sizeof text, "load %.2f\u2192%.2f", s.load_before.one, s.load_after.one);
  return text;
}

void print_load(const char* when) {
  const auto load = quolm::bench::load_average();
  std::printf("load average %s: %.2f %.2f %.2f (1, 5, 15 min) on %u usable cores\n", when, load.one, load.five,
              load.fifteen, quolm::bench::usable_cores());
  std::fflush(stdout);
}

// Started through the tests' process holder; what it does not do, watching the window over X and
// reading the process tree's memory, is done here.
std::optional<Sample> measure(Display* display, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const char* title, std::chrono::seconds idle) {
  quolm::testing::Launch launch;
  launch.argv = argv;
  launch.env = env;
  launch.ready_line = false;
  Sample sample;
  sample.load_before = quolm::bench::load_average();
  const auto start = Clock::now();
  quolm::testing::FixtureProcess process;
  try {
    process.start(launch);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  quolm::bench::WatchOptions options;
  options.settle = kSettle;
  // The program's first look is its splash, which a slow account read can hold past the settle
  // time; the bare page has only one look.
  options.past_first = std::string_view(title) != kBareTitle;
  const auto seen = quolm::bench::watch_window(display, title, options);
  if (!seen) return std::nullopt;
  sample.paint_ms = std::chrono::duration<double, std::milli>(seen->first.at - start).count();
  sample.usable_ms = std::chrono::duration<double, std::milli>(seen->settled.at - start).count();
  if (idle.count() > 0) {
    std::this_thread::sleep_until(seen->first.at + idle);
    std::tie(sample.own, sample.web) = quolm::bench::tree_memory(process.pid());
    sample.heap_kb = quolm::bench::heap_segment_kb(process.pid());
  }
  sample.load_after = quolm::bench::load_average();
  return sample;
}

// The baseline: a plain web view in a window of the program's size showing a logo-sized image,
// painting the way the program does on this machine.
int run_bare_page() {
  quolm::host::paint_on_cpu_without_gpu();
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
  };
  std::vector<Contestant> all;
  all.push_back({{argv[0], "--bare"}, kBareTitle, {}});
  for (const auto& path : programs) all.push_back({{path}, "QuolmVPN", {}});

  print_load("before the first start");
  // One start of each first, not counted: the program's first start in this session bus activates
  // the secret service, which a desktop session already runs; caches warm up for all.
  for (auto& c : all) (void)measure(display, c.argv, env, c.title, std::chrono::seconds(0));
  // Each round starts with another entry, so that load from other work on the machine and warm
  // caches fall on all alike; every ratio is taken within its round.
  for (int i = 0; i < rounds; ++i) {
    std::vector<std::optional<Sample>> got(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
      const std::size_t j = (static_cast<std::size_t>(i) + k) % all.size();
      got[j] = measure(display, all[j].argv, env, all[j].title, idle);
    }
    if (std::any_of(got.begin(), got.end(), [](const auto& g) { return !g; })) {
      std::fprintf(stderr, "shell_startup_bench: round %d: a window did not draw and settle\n", i);
      continue;
    }
    std::printf("round %d: bare page %.0f ms (%s)", i, got[0]->paint_ms, load_span(*got[0]).c_str());
    for (std::size_t j = 0; j < all.size(); ++j) {
      all[j].samples.push_back(*got[j]);
      if (j > 0)
        std::printf(", program%s first paint %.0f ms, usable %.0f ms (%s)",
                    all.size() > 2 ? std::to_string(j).c_str() : "", got[j]->paint_ms, got[j]->usable_ms,
                    load_span(*got[j]).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  print_load("after the last start");
  const auto& bare = all[0].samples;
  if (bare.empty()) return 1;
  auto values = [](const std::vector<Sample>& samples, auto field) {
    std::vector<double> out;
    for (const auto& s : samples) out.push_back(field(s));
    return spread(out);
  };
  auto ratios = [&](const std::vector<Sample>& samples, auto mine, auto theirs) {
    std::vector<double> out;
    for (std::size_t r = 0; r < samples.size(); ++r) out.push_back(mine(samples[r]) / theirs(bare[r]));
    return spread(out);
  };
  auto paint = [](const Sample& s) { return s.paint_ms; };
  auto usable = [](const Sample& s) { return s.usable_ms; };
  auto usable_less_splash = [](const Sample& s) { return s.usable_ms - kSplashMs; };
  auto anonymous = [](const Sample& s) { return static_cast<double>(s.all().anonymous); };
  auto kb = [](auto field) { return [field](const Sample& s) { return static_cast<double>(field(s)); }; };
  std::printf("%zu rounds, alternating; ranges are the lowest and highest round\n", bare.size());
  figure("bare page first paint", "ms", values(bare, paint));
  for (std::size_t j = 1; j < all.size(); ++j) {
    const auto& mine = all[j].samples;
    if (all.size() > 2) std::printf("program %s:\n", all[j].argv[0].c_str());
    figure("program first paint", "ms", values(mine, paint));
    figure("first paint", "", ratios(mine, paint, paint), "<= 1.3");
    figure("program usable window", "ms", values(mine, usable));
    figure("usable window less the 500 ms splash", "", ratios(mine, usable_less_splash, paint), "<= 1.3");
    if (idle.count() == 0) continue;
    // Memory: the anonymous pages (heaps, stacks, anonymous maps) of the process and its web
    // processes, which are theirs alone whatever else runs.
    figure("bare page anonymous memory", "kB", values(bare, anonymous));
    figure("program anonymous memory", "kB", values(mine, anonymous));
    figure("memory by anonymous memory", "", ratios(mine, anonymous, anonymous), "<= 1.3");
    figure("bare page own process anonymous memory", "kB",
           values(bare, kb([](const Sample& s) { return s.own.anonymous; })));
    figure("program own process anonymous memory", "kB",
           values(mine, kb([](const Sample& s) { return s.own.anonymous; })));
    figure("program own process heap segment", "kB", values(mine, kb([](const Sample& s) { return s.heap_kb; })));
    figure("bare page web processes anonymous memory", "kB",
           values(bare, kb([](const Sample& s) { return s.web.anonymous; })));
    figure("program web processes anonymous memory", "kB",
           values(mine, kb([](const Sample& s) { return s.web.anonymous; })));
    std::printf(
        "file-backed, not compared (what of it is private or a proportional share moves with whoever "
        "else maps the same libraries):\n");
    figure("bare page file-backed resident", "kB",
           values(bare, kb([](const Sample& s) { return s.all().file_backed(); })));
    figure("program file-backed resident", "kB",
           values(mine, kb([](const Sample& s) { return s.all().file_backed(); })));
    figure("bare page file-backed private, own process", "kB",
           values(bare, kb([](const Sample& s) { return s.own.file_backed_private(); })));
    figure("bare page file-backed private, web processes", "kB",
           values(bare, kb([](const Sample& s) { return s.web.file_backed_private(); })));
    figure("program file-backed private, own process", "kB",
           values(mine, kb([](const Sample& s) { return s.own.file_backed_private(); })));
    figure("program file-backed private, web processes", "kB",
           values(mine, kb([](const Sample& s) { return s.web.file_backed_private(); })));
  }
  return 0;
}
