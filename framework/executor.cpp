/*
 * Queues closures from any thread and runs them in posting order on the thread that calls run() or
 * run_pending(), which becomes the main one. One mutex covers the queue, the stop flag and that
 * thread's id. It is released while a closure runs, so closures may post.
 */
#include "framework/executor.hpp"

namespace quolm::framework {

void LoopExecutor::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

bool LoopExecutor::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_id_;
}

void LoopExecutor::run(const std::function<bool()>& until) {
  std::unique_lock lock(mutex_);
  main_id_ = std::this_thread::get_id();
  stopped_ = false;
  for (;;) {
    if (until) {
      lock.unlock();
      const bool done = until();  // what it waits for may have happened already
      lock.lock();
      if (done) return;
    }
    cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
    // Stop wins over waiting closures, which stay queued for a later run.
    if (stopped_) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
    lock.lock();
  }
}

std::size_t LoopExecutor::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    main_id_ = std::this_thread::get_id();
    batch.swap(queue_);
  }
  // What these post lands in the emptied queue and waits for the next call.
  for (auto& fn : batch) fn();
  return batch.size();
}

void LoopExecutor::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

}  // namespace quolm::framework
