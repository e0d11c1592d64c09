/*
 * Gives tests a temporary directory, a child process driven over pipes, and a reader for
 * line-by-line JSON logs. Constructing the process object blocks until the child has reported its
 * address, so the accessors and writes to its stdin need no further waiting. Both owning classes
 * clean up in their destructors and cannot be copied, which keeps each cleanup to one run.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Runs a fixture program: waits for its "READY <addr>" line, talks to its stdin, and ends it
// with SIGTERM, a bounded wait, then SIGKILL.
namespace quolm::http::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quolm-http-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the buffer must be writable and holds the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScriptedFixture {
 public:
  explicit ScriptedFixture(std::vector<std::string> argv) {
    int in[2], out[2];
    // Close-on-exec drops the original descriptors in the child; the dup2 copies on 0 and 1 do not
    // inherit the flag and survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, a dead child would never show as end of file in the
    // loop below.
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // One deadline covers the whole line, so output arriving in pieces does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string line;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{stdout_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) throw std::runtime_error("fixture not ready");
      char c[256];
      const auto n = read(stdout_, c, sizeof c);
      if (n <= 0) throw std::runtime_error("fixture ended before READY");
      line.append(c, static_cast<std::size_t>(n));
    }
    line = line.substr(0, line.find('\n'));
    if (!line.starts_with("READY ")) throw std::runtime_error("fixture said: " + line);
    address_ = line.substr(6);
  }

  ~ScriptedFixture() {
    close(stdin_);
    close(stdout_);
    kill(pid_, SIGTERM);
    // Up to 100 polls of 20 ms give the child about two seconds to exit.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ScriptedFixture(const ScriptedFixture&) = delete;
  ScriptedFixture& operator=(const ScriptedFixture&) = delete;

  const std::string& address() const { return address_; }
  // The last colon is used, so "[::1]:8443" gives 8443.
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1))); }
  void say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(stdin_, text.data(), text.size()) < 0) throw std::runtime_error("write to fixture");
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string address_;
};

// The JSON lines a fixture logged, in order.
inline std::vector<nlohmann::json> read_log(const std::filesystem::path& file) {
  std::vector<nlohmann::json> out;
  // A file that cannot be opened yields an empty result, while a malformed line throws from parse.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

}  // namespace quolm::http::testing
