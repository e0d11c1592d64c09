/*
 * Carries a cancel signal from a sender to a receiver through one shared state, and passes a lock
 * along a queue of callbacks. Callbacks are moved out under the mutex and run after it is
 * released, so they may call back into the same object without deadlock.
 */
#include "custom-plugins/http/fetch_resources.hpp"

namespace quolm::http {

struct CancelSignal::State {
  std::mutex mutex;
  bool complete = false;
  bool receiver_gone = false;
  std::function<void()> waiter;
};

namespace {

// Completes the signal (fired or sender gone) and wakes its waiter outside the lock.
void complete(CancelSignal::State& state) {
  std::function<void()> waiter;
  {
    std::lock_guard lock(state.mutex);
    // Firing and the sender's destructor both arrive here; the first one wins, so a stored waiter
    // runs at most once.
    if (state.complete || state.receiver_gone) return;
    state.complete = true;
    waiter = std::move(state.waiter);
  }
  if (waiter) waiter();
}

}  // namespace

CancelSignal::Sender::~Sender() {
  if (state_) complete(*state_);
}

void CancelSignal::Sender::send(Sender sender) {
  // Taking the pointer out leaves the parameter's destructor nothing to complete.
  auto state = std::move(sender.state_);
  if (state) complete(*state);
}

CancelSignal::Receiver::~Receiver() {
  if (!state_) return;
  // Declared before the lock so that it is destroyed after the unlock, since destroying a
  // callback's captures may run code that needs this mutex.
  std::function<void()> dropped;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  dropped = std::move(state_->waiter);
}

void CancelSignal::Receiver::on_complete(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->complete) {
      state_->waiter = std::move(fn);
      return;
    }
  }
  fn();
}

std::pair<CancelSignal::Sender, CancelSignal::Receiver> CancelSignal::make() {
  auto state = std::make_shared<State>();
  return {Sender(state), Receiver(state)};
}

void AsyncLock::acquire(std::function<void()> granted) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      waiters_.push_back(std::move(granted));
      return;
    }
    held_ = true;
  }
  granted();
}

void AsyncLock::release() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // held_ stays true during the hand-over, so a new acquire queues up instead of overtaking this
    // waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();  // the lock passes straight to the next waiter
}

void AbortSender::abort() {
  std::optional<CancelSignal::Sender> sender;
  {
    std::lock_guard lock(mutex_);
    if (sender_) {
      sender.emplace(std::move(*sender_));
      // Moving from the value leaves the optional engaged; the reset is what makes a later abort
      // find nothing.
      sender_.reset();
    }
  }
  if (sender) CancelSignal::Sender::send(std::move(*sender));
}

ResourceId register_fetch_resources(ResourceTable& table, std::unique_ptr<Operation> operation) {
  auto [sender, receiver] = CancelSignal::make();
  // The request stores the ids of both halves, so they enter the table before it.
  const ResourceId sender_id = table.add(std::make_shared<AbortSender>(std::move(sender)));
  const ResourceId receiver_id = table.add(std::make_shared<AbortRecveiver>(std::move(receiver)));
  return table.add(std::make_shared<FetchRequest>(std::move(operation), sender_id, receiver_id));
}

}  // namespace quolm::http
