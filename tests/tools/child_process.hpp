/*
 * Spawns a fixture with its standard output on a pipe; the constructor returns only once the ready
 * line has arrived. The pipe is then closed, so nothing reads what the fixture prints later. READY
 * has to start the very first line, as text before it is not skipped. The destructor and a failed
 * wait both end the child through stop(), which also reaps it.
 */
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quolm::testing {

// A fixture process for the life of the object: started with `argv`, ready once it prints a
// line "READY[ <detail>]" (waited for with a deadline). Ends with SIGTERM, a bounded wait,
// then SIGKILL.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read_ready() would not see end of output when the
    // fixture dies early.
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("could not start " + argv[0]);
    }
    try {
      detail_ = read_ready(out[0], deadline);
    } catch (...) {
      close(out[0]);
      // A constructor that throws runs no destructor, so the child has to be stopped here.
      stop();
      throw;
    }
    close(out[0]);
  }

  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // What followed "READY " on the ready line.
  const std::string& detail() const { return detail_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      // Nonzero means reaped or nothing left to wait for; 100 tries 20 ms apart allow about two
      // seconds before SIGKILL.
      if (waitpid(pid_, &status, WNOHANG) != 0) {
        pid_ = -1;
        return;
      }
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  static std::string read_ready(int fd, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      const auto end = text.find('\n');
      if (end != std::string::npos && text.rfind("READY", 0) == 0) {
        return end > 6 ? text.substr(6, end - 6) : std::string();
      }
    }
    throw std::runtime_error("the fixture did not get ready: " + text);
  }

  pid_t pid_ = -1;
  std::string detail_;
};

}  // namespace quolm::testing
