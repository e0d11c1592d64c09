/*
 * Spawns a child program with its standard output on a pipe, reads the pipe until the child
 * reports its address, and stops the child when the owning object goes. The process id and the
 * pipe's read end travel together, so returning from the start and failing during the wait both
 * end in the same cleanup. A second type ties a new directory to its own lifetime.
 */
#include "fixture_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quolm::http::testing {

FixtureProcess FixtureProcess::start(const std::vector<std::string>& argv, std::chrono::milliseconds ready_within) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate lacks close-on-exec, so the child keeps the pipe as its stdout while the
  // original descriptors close at exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // From here the object owns the child and the read end, so a throw below also stops and reaps
  // the child.
  FixtureProcess process(pid, fds[0]);

  const auto deadline = std::chrono::steady_clock::now() + ready_within;
  std::string line;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(argv[0] + " did not report READY");
    pollfd p{process.out_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (::read(process.out_fd_, &c, 1) != 1) throw std::runtime_error(argv[0] + " ended before READY");
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.rfind("READY ", 0) == 0) {
      process.address_ = line.substr(6);
      return process;
    }
    line.clear();
  }
}

FixtureProcess::FixtureProcess(FixtureProcess&& other) noexcept
    : pid_(other.pid_), out_fd_(other.out_fd_), address_(std::move(other.address_)) {
  // Negative values make the moved-from object's destructor do nothing.
  other.pid_ = -1;
  other.out_fd_ = -1;
}

FixtureProcess::~FixtureProcess() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 200 rounds of 10 ms give the child about two seconds to exit.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quolm-http-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quolm::http::testing
