#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/host/gtk/host.hpp"
#include "manifest/manifest.hpp"
#include "src/windows_management.hpp"

extern char** environ;
const quolm::manifest::AssetTable& fixture_assets();

// Support for the shell's GUI tests: the real host with the fixture page and the three window
// states, a driver thread that runs the scenario against the running loop, and the fake
// notification area (quolm-fake-sni-watcher) spoken to over pipes.
namespace quolm::testing {

// The fake notification area: commands go to its standard input, answers come back as lines.
class SniHost {
 public:
  explicit SniHost(std::vector<std::string> extra_args = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv{QUOLM_FAKE_SNI_WATCHER};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start the fake notification area");
    if (line_starting("READY") != "READY") throw std::runtime_error("the fake notification area did not start");
  }
  ~SniHost() {
    close(to_);  // its input ends: it stops by itself
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    close(from_);
  }
  SniHost(const SniHost&) = delete;
  SniHost& operator=(const SniHost&) = delete;

  // Sends one command and returns its answer line. Thread: not the main loop's (it answers the calls).
  std::string command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "ERROR write";
    return next_line();
  }
  // The next line that starts with `prefix` (lines before it are skipped); "" at the deadline.
  std::string line_starting(std::string_view prefix, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = next_line(deadline);
      if (line.starts_with(prefix)) return line;
      if (line.empty()) break;
    }
    return "";
  }

 private:
  std::string next_line(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                                       std::chrono::seconds(20)) {
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      const ssize_t n = read(from_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
    return "";
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    p = probe(host);
    if (ok(p)) break;
    usleep(10000);
  }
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
