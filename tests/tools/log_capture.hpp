#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "framework/log.hpp"

namespace quolm::testing {

// Installs itself as the process's log sink for its lifetime and keeps every record as
// "LEVEL target message". Thread: any.
class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Level::kTrace) : sink_(std::make_shared<Sink>()) {
    log::set_sink(sink_, level);
  }
  ~LogCapture() { log::reset_sink(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  // Only the messages written under `target`.
  std::vector<std::string> messages(std::string_view target) const {
    std::lock_guard lock(sink_->mutex);
    return sink_->by_target(target);
  }
  void clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->lines.clear();
    sink_->records.clear();
  }
  // True when any record contains `needle` (for secrets that must never be logged).
  bool contains(std::string_view needle) const {
    std::lock_guard lock(sink_->mutex);
    for (const auto& line : sink_->lines) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  struct Record {
    std::string target;
    std::string message;
  };
  struct Sink final : log::Sink {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<Record> records;
    void write(log::Level level, std::string_view target, std::string_view message) override {
      std::lock_guard lock(mutex);
      lines.push_back(fmt::format("{} {}", log::level_name(level), message));
      records.push_back({std::string(target), fmt::format("{} {}", log::level_name(level), message)});
    }
    std::vector<std::string> by_target(std::string_view target) const {
      std::vector<std::string> out;
      for (const auto& r : records) {
        if (r.target == target) out.push_back(r.message);
      }
      return out;
    }
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace quolm::testing
