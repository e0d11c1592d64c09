#include "src/secure_storage/credential_queue.hpp"

#include <asio/post.hpp>

#include "framework/log.hpp"

namespace quolm::secure_storage {

void CredentialQueue::post(const asio::any_io_executor& pool, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (draining_) return;
  draining_ = true;
  asio::post(pool, [this] { drain(); });
}

void CredentialQueue::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      QUOLM_ERROR("quolm_desktop_app_lib::secure_storage", "credential command failed: {}", e.what());
    }
  }
}

}  // namespace quolm::secure_storage
