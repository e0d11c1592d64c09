#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace quolm::framework {

// A value behind a lock that remembers a holder that unwound: once a guard is destroyed by an
// exception, the lock is poisoned and every later lock() reports it, so nobody goes on with a
// half-updated value unknowingly.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // True when an earlier holder unwound while holding the lock.
    bool poisoned() const { return was_poisoned_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), unwinding_(std::uncaught_exceptions()), was_poisoned_(owner->poisoned_) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
    bool was_poisoned_ = false;
  };

  // Thread: any. Blocks until the lock is free. Check poisoned() on the guard.
  Guard lock() { return Guard(this); }

  bool is_poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace quolm::framework
