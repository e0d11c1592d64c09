/*
 * Carries out the bridge's fetch commands on entries of the web view's resource table. fetch
 * prepares an operation and stores it without starting it; fetch_send runs it in a SendRace
 * against the cancel signal and stores the response under a new id; fetch_read_body takes that
 * response out and reads it. fetch_cancel fires the signal the race listens to. Operation results
 * and cancels may arrive on different threads, so the race records them under a mutex and settles
 * in a posted wake-up.
 */
#include "custom-plugins/http/commands.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "framework/json/write.hpp"

namespace quolm::http {
namespace {


// Headers are written as an array of [name, value] pairs, not as an object, so repeated names and
// their order survive.
std::string response_head_json(const Response& response, ResourceId rid) {
  json::Writer out;
  out.begin_object();
  out.member("status", response.status);
  out.member("statusText", reason_phrase(response.status));
  out.key("headers").begin_array();
  for (const auto& [name, value] : response.headers) out.begin_array().string(name).string(value).end_array();
  out.end_array();
  out.member("url", response.url);
  out.member("rid", rid);
  out.end_object();
  return out.take();
}

// One send of one request: the prepared operation against the cancel signal. Each wake-up
// polls the two sides in an order the coin picks; the first side found complete wins.
class SendRace final : public std::enable_shared_from_this<SendRace> {
 public:
  SendRace(std::shared_ptr<framework::Webview> webview, std::shared_ptr<FetchRequest> request, ResourceId rid,
           std::unique_ptr<CancelSignal::Receiver> receiver, Poster post, Coin coin, JsonCallback done)
      : webview_(std::move(webview)),
        request_(std::move(request)),
        rid_(rid),
        receiver_(std::move(receiver)),
        post_(std::move(post)),
        coin_(std::move(coin)),
        done_(std::move(done)) {}

  // Runs while holding the request's lock; the lock is released when the race settles.
  void run() {
    operation_ = std::move(request_->operation());  // spent from here on, whatever the outcome
    // The start callback carries this strong reference, so the race lives on after fetch_send has
    // returned.
    auto self = shared_from_this();
    // Held weakly: the race owns the receiver, and a cancel that comes after the race is gone
    // (the runtime stopped with it unsettled) reaches nobody.
    receiver_->on_complete([weak = weak_from_this()] {
      if (auto race = weak.lock()) race->arrive([&] { race->cancel_done_ = true; });
    });
    if (!operation_) {
      // The failure is recorded like any other result, so a cancel that arrives before the wake-up
      // can still win.
      arrive([&] {
        operation_result_ = tl::unexpected(network_error("error sending request: the request was already sent"));
      });
      return;
    }
    // The callback may come from a worker thread, or from inside start() when the engine is
    // already shut down; arrive() copes with both because it only records and posts.
    operation_->start([self](quolm::Result<std::unique_ptr<Response>> result) {
      self->arrive([&] { self->operation_result_ = std::move(result); });
    });
  }

 private:
  // Records one side's completion under the lock and asks for a wake-up; once the race is settled,
  // late arrivals are dropped.
  template <class F>
  void arrive(F record) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      record();
      // Only the first arrival posts. If the answer and the cancel both come before the task runs,
      // one wake-up sees both and the coin decides.
      wake = !wake_pending_;
      wake_pending_ = true;
    }
    // Posted after the lock is released: wake() takes the same mutex, and a poster that ran its
    // task at once would otherwise deadlock.
    if (wake) post_([self = shared_from_this()] { self->wake(); });
  }

  void wake() {
    enum class Winner { kNone, kOperation, kCancel } winner = Winner::kNone;
    {
      std::lock_guard lock(mutex_);
      // Cleared under the lock, so an arrival after this point posts a wake-up of its own.
      wake_pending_ = false;
      if (settled_) return;
      const bool operation_done = operation_result_.has_value();
      // The coin matters only when both sides are complete; a side that is complete alone wins
      // with either order.
      if (coin_()) {
        winner = operation_done ? Winner::kOperation : cancel_done_ ? Winner::kCancel : Winner::kNone;
      } else {
        winner = cancel_done_ ? Winner::kCancel : operation_done ? Winner::kOperation : Winner::kNone;
      }
      if (winner == Winner::kNone) return;
      // From here arrive() changes nothing more, which is why operation_result_ can be moved out
      // below without the lock.
      settled_ = true;
    }
    receiver_.reset();  // a cancel fired from now on reaches nobody
    if (winner == Winner::kCancel) {
      finish_cancelled();
    } else {
      finish_answered(std::move(*operation_result_));
    }
  }

  // Removes the request from the table, so its id is no longer valid. If the entry is already
  // gone, the page gets the table's error instead of the cancel error.
  void finish_cancelled() {
    operation_.reset();  // abandons an exchange in progress and drops its connection
    auto closed = webview_->resources().close(rid_);
    settle(closed ? quolm::Result<std::string>(tl::unexpected(canceled()))
                  : quolm::Result<std::string>(tl::unexpected(framework_error(closed.error()))));
  }

  void finish_answered(quolm::Result<std::unique_ptr<Response>> result) {
    // A curl exchange whose head was delivered is not abandoned by this, so the response stays
    // readable.
    operation_.reset();
    if (!result) {
      settle(tl::unexpected(result.error()));
      return;
    }
    std::unique_ptr<Response> response = std::move(*result);
    for (const auto& header : response->headers) {
      // The values go into JSON text, so a single value that is not valid UTF-8 fails the whole
      // send and the response is dropped.
      if (auto fault = find_utf8_fault(header.second)) {
        response.reset();
        settle(tl::unexpected(text_decoding_error(*fault)));
        return;
      }
    }
    // This reference is held next to the table's own, so `head` stays valid while the JSON is
    // written even if the entry is closed meanwhile.
    auto stored = std::make_shared<FetchResponse>(std::move(response));
    const Response& head = stored->response();
    const ResourceId response_id = webview_->resources().add(stored);
    settle(response_head_json(head, response_id));
  }

  // Called once for each race, guarded by settled_. The lock is released before `done` runs, so
  // the callback can send or cancel without waiting for this race.
  void settle(quolm::Result<std::string> outcome) {
    auto done = std::move(done_);
    auto request = std::move(request_);
    request->lock().release();
    request.reset();
    done(std::move(outcome));
  }

  std::shared_ptr<framework::Webview> webview_;
  std::shared_ptr<FetchRequest> request_;
  ResourceId rid_;
  std::unique_ptr<CancelSignal::Receiver> receiver_;
  Poster post_;
  Coin coin_;
  JsonCallback done_;
  std::unique_ptr<Operation> operation_;

  // Guards the fields below it.
  std::mutex mutex_;
  bool settled_ = false;
  bool wake_pending_ = false;
  bool cancel_done_ = false;
  // Empty while the operation runs; an error counts as complete just as a response does.
  std::optional<quolm::Result<std::unique_ptr<Response>>> operation_result_;
};

}  // namespace

Coin random_coin() {
  return [] {
    // Each thread has its own engine, seeded at its first toss, so concurrent sends need no lock
    // here.
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::bernoulli_distribution(0.5)(engine);
  };
}


// If preparation fails, nothing is stored and no id is handed out.
quolm::Result<ResourceId> BridgeCommands::fetch(ResourceTable& table, ClientConfig config,
                                                const FetchContext& context) const {
  auto prepared = prepare_fetch(std::move(config), context);
  if (!prepared) return tl::unexpected(prepared.error());
  std::unique_ptr<Operation> operation;
  // A response that is already at hand is wrapped as an operation too, so fetch_send treats both
  // kinds alike.
  if (auto* ready = std::get_if<ReadyResponse>(&*prepared)) {
    operation = make_ready_operation(std::move(*ready));
  } else {
    operation = engine_(std::get<NetworkRequest>(std::move(*prepared)));
  }
  return register_fetch_resources(table, std::move(operation));
}

void BridgeCommands::fetch_send(std::shared_ptr<framework::Webview> webview, ResourceId rid, JsonCallback done) const {
  auto& table = webview->resources();
  // The request stays in the table during the send, because fetch_cancel looks up the sender's id
  // through it.
  auto request = table.get<FetchRequest>(rid);
  if (!request) return done(tl::unexpected(framework_error(request.error())));
  // Taking the receiver out makes a send single-use: a second one for the same id fails here with
  // the table's error.
  auto holder = table.take<AbortRecveiver>((*request)->receiver_id());
  if (!holder) return done(tl::unexpected(framework_error(holder.error())));
  // Someone else still holds the receiving half: this send cannot own the signal.
  if (holder->use_count() > 1) return done(tl::unexpected(canceled()));
  auto receiver = (*holder)->take();
  holder->reset();
  if (!receiver) return done(tl::unexpected(canceled()));

  // The race is built before the request's lock is requested, and the callback waiting for the
  // lock keeps it alive.
  auto race = std::make_shared<SendRace>(std::move(webview), *request, rid,
                                         std::make_unique<CancelSignal::Receiver>(std::move(*receiver)), post_, coin_,
                                         std::move(done));
  (*request)->lock().acquire([race] { race->run(); });
}

void BridgeCommands::fetch_read_body(std::shared_ptr<framework::Webview> webview, ResourceId rid,
                                     JsonCallback done) const {
  // The entry leaves the table before reading starts, so a body can be read only once; a second
  // call gets the table's error.
  auto taken = webview->resources().take<FetchResponse>(rid);
  if (!taken) return done(tl::unexpected(framework_error(taken.error())));
  // The response stays alive until its body has been handed over; then it ends.
  std::shared_ptr<FetchResponse> holder = std::move(*taken);
  Response& response = holder->response();
  response.read_body_base64_json([holder, done = std::move(done)](quolm::Result<std::string> body) mutable {
    done(std::move(body));
  });
}

// The sender is taken out of the table, so a repeated cancel fails with the table's error. Once
// the race has settled its receiver is gone, and firing the signal has no effect on the answer.
quolm::Result<void> BridgeCommands::fetch_cancel(ResourceTable& table, ResourceId rid) const {
  auto request = table.get<FetchRequest>(rid);
  if (!request) return tl::unexpected(framework_error(request.error()));
  auto sender = table.take<AbortSender>((*request)->sender_id());
  if (!sender) return tl::unexpected(framework_error(sender.error()));
  // With another holder left, letting go completes the signal when that holder does.
  if (sender->use_count() == 1) (*sender)->abort();
  return {};
}

// The close result is ignored, so an unknown id is no error to the page. A read already under way
// is not stopped, because fetch_read_body has taken the entry out.
void BridgeCommands::fetch_cancel_body(ResourceTable& table, ResourceId rid) { (void)table.close(rid); }

}  // namespace quolm::http
