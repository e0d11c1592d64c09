#pragma once

#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "custom-plugins/http/operation.hpp"
#include "framework/resources.hpp"

// What the bridge keeps in the calling web view's resource table between commands.
namespace quolm::http {

using framework::ResourceId;
using framework::ResourceTable;

// A one-shot cancel signal. The receiving half completes once: fired, or sender gone.
class CancelSignal {
 public:
  struct State;

  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = delete;
    ~Sender();  // a sender that never sent completes the signal as gone
    // Fires the signal; nothing when the receiving half is gone. Consumes the sender.
    static void send(Sender sender);

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = delete;
    ~Receiver();
    // Runs `fn` once when the signal completes (at once if it has). Thread: any.
    void on_complete(std::function<void()> fn);

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make();
};

// A FIFO lock whose holder may release it from another thread.
class AsyncLock {
 public:
  // `granted` runs once the lock is this caller's: at once, or on the releasing thread.
  void acquire(std::function<void()> granted);
  void release();

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::list<std::function<void()>> waiters_;  // no allocation while nobody waits
};

class FetchRequest final : public framework::Resource {
 public:
  FetchRequest(std::unique_ptr<Operation> operation, ResourceId sender_id, ResourceId receiver_id)
      : operation_(std::move(operation)), sender_id_(sender_id), receiver_id_(receiver_id) {}
  std::string_view name() const override { return "http_bridge::commands::FetchRequest"; }

  AsyncLock& lock() { return lock_; }
  // Only while holding lock(): the prepared operation, empty once spent.
  std::unique_ptr<Operation>& operation() { return operation_; }
  ResourceId sender_id() const { return sender_id_; }
  ResourceId receiver_id() const { return receiver_id_; }

 private:
  AsyncLock lock_;
  std::unique_ptr<Operation> operation_;
  ResourceId sender_id_;
  ResourceId receiver_id_;
};

class AbortSender final : public framework::Resource {
 public:
  explicit AbortSender(CancelSignal::Sender sender) : sender_(std::move(sender)) {}
  std::string_view name() const override { return "http_bridge::commands::AbortSender"; }
  // Fires the signal once; later calls do nothing.
  void abort();

 private:
  std::mutex mutex_;
  std::optional<CancelSignal::Sender> sender_;
};

class AbortRecveiver final : public framework::Resource {
 public:
  explicit AbortRecveiver(CancelSignal::Receiver receiver) : receiver_(std::move(receiver)) {}
  std::string_view name() const override { return "http_bridge::commands::AbortRecveiver"; }
  // The receiving half, for the one send that took this resource.
  std::optional<CancelSignal::Receiver> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(receiver_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<CancelSignal::Receiver> receiver_;
};

class FetchResponse final : public framework::Resource {
 public:
  explicit FetchResponse(std::unique_ptr<Response> response) : response_(std::move(response)) {}
  std::string_view name() const override { return "http_bridge::commands::FetchResponse"; }
  Response& response() { return *response_; }

 private:
  std::unique_ptr<Response> response_;
};

// Stores a prepared request with a fresh cancel pair; answers the FetchRequest's id.
ResourceId register_fetch_resources(ResourceTable& table, std::unique_ptr<Operation> operation);

}  // namespace quolm::http
