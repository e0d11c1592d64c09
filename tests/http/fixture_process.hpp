#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quolm::http::testing {

// Runs a fixture executable for the life of the object. The fixture prints "READY <addr>"
// once it serves; start() waits for that line. The destructor sends SIGTERM, waits briefly,
// then SIGKILL, and reaps the process.
class FixtureProcess {
 public:
  static FixtureProcess start(const std::vector<std::string>& argv,
                              std::chrono::milliseconds ready_within = std::chrono::seconds(10));
  ~FixtureProcess();
  FixtureProcess(FixtureProcess&& other) noexcept;
  FixtureProcess& operator=(FixtureProcess&&) = delete;
  FixtureProcess(const FixtureProcess&) = delete;
  FixtureProcess& operator=(const FixtureProcess&) = delete;

  // What followed "READY " (for example "127.0.0.1:40123").
  const std::string& address() const { return address_; }

 private:
  FixtureProcess(int pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}
  int pid_ = -1;
  int out_fd_ = -1;
  std::string address_;
};

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace quolm::http::testing
