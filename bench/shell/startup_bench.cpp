// Timed measurement of the whole program against a bare WebKitGTK page, each a process of its
// own started the same way (run it under a display: tests/host/run-gui build/release/bench/shell/shell_startup_bench):
//   start-up to first paint: from the spawn until the window shows drawn pixels, seen over X
//   idle resident memory: the process and its web processes, some seconds after the first paint
// The program runs with a fresh home and no tunnel service (its watchers only report it missing).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "bench/support/process_memory.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
constexpr int kRuns = 5;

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

std::optional<Sample> measure(Display* display, std::vector<std::string> argv, std::vector<std::string> env,
                              const char* title) {
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, cargv.data(), cenv.data()) != 0) return std::nullopt;
  std::optional<Sample> out;
  while (Clock::now() - start < std::chrono::seconds(120)) {
    if (auto window = find_window(display, title); window && drawn(display, *window)) {
      Sample sample;
      sample.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::this_thread::sleep_for(kIdle);
      sample.rss_kb = quolm::bench::tree_rss_kb(pid);
      out = sample;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return out;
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

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return run_bare_page();
  Display* display = XOpenDisplay(nullptr);
  // Windows come and go while they are looked at: a vanished one is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (!display) {
    std::fprintf(stderr, "shell_startup_bench: no display\n");
    return 1;
  }
  char pattern[] = "/tmp/quolm-startup-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.push_back(entry);
  }
  env.push_back("HOME=" + (dir / "home").string());
  env.push_back("XDG_RUNTIME_DIR=" + dir.string());
  env.push_back("QUOLM_TEST_SERVICE_SOCKET=" + (dir / "no-service.sock").string());
  std::filesystem::create_directories(dir / "home");
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);

  double program_ms = 0, bare_ms = 0;
  long program_rss = 0, bare_rss = 0;
  int runs = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto program = measure(display, {QUOLM_PROGRAM}, env, "QuolmVPN");
    auto bare = measure(display, {argv[0], "--bare"}, env, kBareTitle);
    if (!program || !bare) {
      std::fprintf(stderr, "shell_startup_bench: run %d: no first paint\n", i);
      continue;
    }
    ++runs;
    program_ms += program->paint_ms;
    bare_ms += bare->paint_ms;
    program_rss = std::max(program_rss, program->rss_kb);
    bare_rss = std::max(bare_rss, bare->rss_kb);
  }
  std::filesystem::remove_all(dir);
  XCloseDisplay(display);
  if (runs == 0) return 1;
  std::printf("start-up to first paint: program %.0f ms, bare page %.0f ms, ratio %.2f (goal <= 1.3)\n",
              program_ms / runs, bare_ms / runs, program_ms / bare_ms);
  std::printf("idle resident memory (with web processes): program %ld kB, bare page %ld kB, ratio %.2f (goal <= 1.3)\n",
              program_rss, bare_rss, static_cast<double>(program_rss) / static_cast<double>(bare_rss));
  return 0;
}
