#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "framework/log.hpp"

namespace quolm::testing {

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
  bool operator==(const LogRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LogRecord& record) {
  return out << "[" << log::level_name(record.level) << "][" << record.target << "] " << record.message;
}

// Installs itself as the process's log sink at `level` for its lifetime (the sink is reset
// afterwards) and keeps every record. Thread: any.
class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Level::kTrace) : sink_(std::make_shared<Sink>()) {
    log::set_sink(sink_, level);
  }
  ~LogCapture() { log::reset_sink(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
  }
  // The messages written under `target`, in order.
  std::vector<std::string> messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.target == target) out.push_back(r.message);
    }
    return out;
  }
  // Every record as "LEVEL message", in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(line(r));
    return out;
  }
  // The records written under `target` as "LEVEL message", in order.
  std::vector<std::string> lines(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& r : records()) {
      if (r.target == target) out.push_back(line(r));
    }
    return out;
  }
  // True when any message contains `needle` (for secrets that must never be logged).
  bool contains(std::string_view needle) const {
    for (const auto& r : records()) {
      if (r.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
  }

 private:
  static std::string line(const LogRecord& r) { return fmt::format("{} {}", log::level_name(r.level), r.message); }

  struct Sink final : log::Sink {
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
    void write(log::Level level, std::string_view target, std::string_view message) override {
      std::lock_guard lock(mutex);
      records.push_back({level, std::string(target), std::string(message)});
    }
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace quolm::testing
