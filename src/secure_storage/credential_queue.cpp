/*
 * Runs posted jobs one after another on a pool: post numbers and queues a job and starts drain if
 * none is running, and drain hands each job the ledger until the queue is empty.
 */
#include "src/secure_storage/credential_queue.hpp"

#include <asio/post.hpp>

#include "framework/log.hpp"

namespace quolm::secure_storage {

namespace {
constexpr std::string_view kTarget = "quolm_desktop_app_lib::secure_storage";
}  // namespace

CredentialQueue::CredentialQueue(platform::CredentialStore& store, std::filesystem::path pending_deletes)
    : ledger_(store, std::move(pending_deletes)) {}

void CredentialQueue::post(const asio::any_io_executor& pool, Job job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back({++posted_, std::move(job)});
  if (draining_) return;
  draining_ = true;
  asio::post(pool, [this] { drain(); });
}

void CredentialQueue::drain() {
  for (;;) {
    Queued queued;
    {
      std::lock_guard lock(mutex_);
      // Cleared under the lock that saw the queue empty, so a job posted next starts a new drain
      // and is not stranded.
      if (jobs_.empty()) {
        draining_ = false;
        return;
      }
      queued = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // If job 1 finds the store gone while 2 and 3 wait, the limit is 3: both are refused, and job
    // 4 asks again.
    const bool waited_behind_it = unreachable_ && queued.number <= unreachable_upto_;
    ledger_.refuse_with(waited_behind_it ? unreachable_ : std::nullopt);
    try {
      queued.job(ledger_);
    } catch (const std::exception& e) {
      QUOLM_ERROR(kTarget, "credential command failed: {}", e.what());
    } catch (...) {
      QUOLM_ERROR(kTarget, "credential command failed with an unknown exception");
    }
    if (auto error = ledger_.take_unreachable()) {
      std::lock_guard lock(mutex_);
      unreachable_ = std::move(error);
      unreachable_upto_ = posted_;
    }
    // The job, and with it an invoke it left unanswered, goes here, outside the catch.
  }
}

}  // namespace quolm::secure_storage
