#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "custom-plugins/http/ip_address.hpp"

namespace quolm::http {

// A small answer cache keyed by name and record type, each answer kept for its own time to
// live; when full, an expired entry or else the least recently used one makes room.
// Thread: any (guarded by its own lock).
class AnswerCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A cached answer: the addresses, or none for a name the server said has none.
  struct Answer {
    std::vector<IpAddress> addresses;
  };

  AnswerCache(std::size_t capacity, Clock now);

  std::optional<Answer> find(const std::string& name, std::uint16_t type);
  // An answer with a time to live of zero is not kept.
  void store(const std::string& name, std::uint16_t type, Answer answer, std::chrono::seconds ttl);

 private:
  struct Entry {
    std::string name;
    std::uint16_t type = 0;
    Answer answer;
    std::chrono::steady_clock::time_point expires;
    std::uint64_t last_used = 0;
  };

  const std::size_t capacity_;
  const Clock now_;
  std::mutex mutex_;
  std::vector<Entry> entries_;  // guarded by mutex_
  std::uint64_t uses_ = 0;      // guarded by mutex_
};

}  // namespace quolm::http
