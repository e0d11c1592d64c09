/*
 * Stores each log record as owned copies under a mutex, so the views passed in need not outlive
 * the call. Readers get a snapshot taken under the same lock, which later writes do not change.
 */
#pragma once
// Collects the application log's records for a test.

#include <mutex>
#include <string>
#include <vector>

#include "framework/log.hpp"

namespace quolm::testing {

class LogCapture final : public log::Sink {
 public:
  struct Record {
    log::Level level;
    std::string target;
    std::string message;
  };
  void write(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Must not hold the mutex here: records() locks it, and it is not recursive.
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.target == target) out.push_back(r.message);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace quolm::testing
