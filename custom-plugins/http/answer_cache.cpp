/*
 * Keeps answers in one unsorted list that find and store scan under the lock, each matched on name
 * and type together. The clock is read before the lock is taken, so the clock function never runs
 * with the mutex held.
 */
#include "custom-plugins/http/answer_cache.hpp"

#include <algorithm>

namespace quolm::http {

AnswerCache::AnswerCache(std::size_t capacity, Clock now) : capacity_(capacity), now_(std::move(now)) {}

std::optional<AnswerCache::Answer> AnswerCache::find(const std::string& name, std::uint16_t type) {
  const auto now = now_();
  const std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->name != name || it->type != type) continue;
    // An answer is already stale at the exact instant it expires.
    if (it->expires <= now) {
      entries_.erase(it);
      return std::nullopt;
    }
    it->last_used = ++uses_;
    return it->answer;
  }
  return std::nullopt;
}

void AnswerCache::store(const std::string& name, std::uint16_t type, Answer answer, std::chrono::seconds ttl) {
  if (ttl <= std::chrono::seconds::zero() || capacity_ == 0) return;
  const auto now = now_();
  const std::lock_guard lock(mutex_);
  // Dropping the old entry of the same key keeps keys unique, which find relies on when it stops
  // at its first match.
  std::erase_if(entries_, [&](const Entry& e) { return (e.name == name && e.type == type) || e.expires <= now; });
  if (entries_.size() >= capacity_) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                         [](const Entry& a, const Entry& b) { return a.last_used < b.last_used; });
    entries_.erase(oldest);
  }
  entries_.push_back({name, type, std::move(answer), now + ttl, ++uses_});
}

}  // namespace quolm::http
