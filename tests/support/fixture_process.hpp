#pragma once
// How a test runs another program: a fixture for the life of an object, or a tool to its end.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quolm::testing {

struct Launch {
  // argv[0]: a path, or a bare name looked up on PATH.
  std::vector<std::string> argv;
  // The whole environment as "NAME=value" entries; this process's environment when absent.
  std::optional<std::vector<std::string>> env;
  // Wait for a "READY[ <detail>]" line on its standard output (earlier lines are skipped).
  bool ready_line = true;
  // Where its standard output goes when no ready line is read from it; empty: this process's.
  std::filesystem::path stdout_file;
  // Where its standard error goes; empty: this process's.
  std::filesystem::path stderr_file;
  std::chrono::milliseconds deadline = std::chrono::seconds(20);
};

// A fixture process for the life of the object. Its standard input is a pipe held by the
// object (see say()); its standard output is read for the ready line and later lines (a fixture
// that writes much after its ready line must be read, or it blocks on the full pipe).
// Stopping closes its input, sends SIGTERM (and SIGCONT, should it be stopped), waits a bounded
// time, then sends SIGKILL; the process is always reaped. Thread: one at a time.
class FixtureProcess {
 public:
  FixtureProcess() = default;
  // Starts at once (see start()).
  explicit FixtureProcess(const Launch& launch) { start(launch); }
  ~FixtureProcess();
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  // Starts the program and, unless told not to, waits for its ready line; returns what followed
  // "READY " on it ("" for a bare "READY" or without a ready line). Throws when it cannot start
  // or does not get ready in time (the process is then stopped again).
  std::string start(const Launch& launch);
  std::string start(const std::vector<std::string>& argv,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // What followed "READY " on the ready line.
  const std::string& detail() const { return detail_; }
  // The port of a ready line "HOST:PORT" (or "scheme://HOST:PORT").
  std::uint16_t port() const;

  // Writes `line` and a newline to its standard input. Throws when it cannot.
  void say(std::string_view line);
  // The next line of its standard output; "" at end of output or at the deadline.
  std::string next_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The next line that starts with `prefix` (lines before it are skipped); "" at the deadline.
  std::string line_starting(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Sends `signal` (SIGSTOP, say) to the running process.
  void send_signal(int number) const;
  // Its exit code (128 + the signal when a signal ended it) once it ended by itself within
  // `limit`; nothing when it is still running (it is left running).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

  // Stops it politely, then forcefully (see above). Nothing happens when it is not running.
  void stop();
  // SIGKILL at once, then reaps it.
  void kill();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

 private:
  void close_pipes();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::string detail_;
};

struct RunResult {
  int exit_code = -1;  // 128 + the signal when a signal ended it
  std::string output;  // its standard output
};

// Runs a program to its end and collects its standard output. A bare argv[0] is taken from
// /usr/bin (a version-manager shim earlier on PATH would slow every call). Throws when it cannot
// start.
RunResult run_to_end(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env = {});

// run_to_end() that throws unless the program exits 0; returns its standard output.
std::string run_command(const std::vector<std::string>& argv);

// This process's environment with `overrides` ("NAME=value") in place of same-named entries.
// Throws std::invalid_argument for an override that is not NAME=value.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

}  // namespace quolm::testing
