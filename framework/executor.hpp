#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quolm::framework {

// Runs closures on the main (user-interface) thread: a GLib main context in the host,
// a plain loop in tests. Thread: any.
class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  virtual void post(std::function<void()> fn) = 0;
  // True on the thread that runs the posted closures.
  virtual bool on_main_thread() const = 0;
  // Runs `fn` at once where that cannot overtake an earlier post (on the main thread, nothing
  // posted still waiting); posts it otherwise. This base version always posts.
  virtual void run_or_post(std::function<void()> fn) { post(std::move(fn)); }
};

// A main loop of our own for headless runs and tests: the thread that calls run() is main.
class LoopExecutor final : public MainExecutor {
 public:
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;

  // Runs closures until stop() (or until `until` returns true after a closure).
  void run(const std::function<bool()>& until = {});
  // Runs what is queued now, without waiting. Returns the number run.
  std::size_t run_pending();
  void stop();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::thread::id main_id_ = std::this_thread::get_id();
};

}  // namespace quolm::framework
