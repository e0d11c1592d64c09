#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <asio/any_io_executor.hpp>

// Where the six secret commands run: off the main thread, for a credential store may keep a call
// waiting until its time-out (a stopped keyring, a store that never answers) and the window must
// go on painting meanwhile; one at a time and in the order they arrive, so that writes the
// interface sends without waiting (a delete, then the signed-out record) reach the store in its
// order. Thread: any. Lives as long as any job it runs.
namespace quolm::secure_storage {

class CredentialQueue {
 public:
  // Runs `job` on `pool` after every job posted before it has ended.
  void post(const asio::any_io_executor& pool, std::function<void()> job);

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

}  // namespace quolm::secure_storage
