#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

// The fake notification area (quolm-fake-sni-watcher, path in QUOLM_FAKE_SNI_WATCHER) for the
// life of the object, spoken to over pipes. It needs a session bus (run-gui gives one).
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

}  // namespace quolm::testing
