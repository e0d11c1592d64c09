#include "proto/channel.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/execution_context.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "proto/grpc_session.hpp"

namespace quolm::proto {
namespace {

using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::string_view kUserAgent = "quolm-grpc/1.0";

// Background loops end by themselves; an exception there is a bug. It is
// reported and the loop's connection is already marked lost by its guard.
void report_loop_failure(std::exception_ptr failure) noexcept {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "grpc channel: background loop failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "grpc channel: background loop failed\n");
  }
}

// Waits on `timer` until it expires at `deadline` or is cancelled to wake us.
asio::awaitable<void> wait_until(asio::steady_timer& timer, Clock::time_point deadline) {
  timer.expires_at(deadline);
  co_await timer.async_wait(kAwait);
}

class WaiterRegistry;

// A one-waiter wake-up for the coroutines of one strand. notify() hands the
// waiter to its executor's dispatch, so a notify made on the strand resumes
// the waiter at once on the notifying thread: no trip through the
// scheduler's queue and no other thread woken, which is what a timer's
// cancel would cost on a multi-threaded runtime. A notify with nobody
// waiting is kept for the next wait. Thread: the owning strand.
class Signal {
 public:
  explicit Signal(WaiterRegistry& registry) : registry_(registry) {}
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal();

  // Completes after the next notify(), or at once if one came since the
  // last wait. Not cancellable: the notifier always comes (the call's end,
  // its deadline or the loss of its connection).
  asio::awaitable<void> wait();

  // The waiter may end and destroy this object before notify returns.
  void notify();

 private:
  friend class WaiterRegistry;
  struct WaiterBase {
    virtual ~WaiterBase() = default;
    virtual void complete() = 0;
  };
  template <class Handler>
  struct Waiter final : WaiterBase {
    explicit Waiter(Handler h)
        : handler(std::move(h)),
          work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)) {}
    void complete() override {
      auto executor = asio::get_associated_executor(handler);
      asio::dispatch(executor, std::move(handler));
    }
    Handler handler;
    // Keeps the waiter's runtime running while it waits.
    decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                          asio::execution::outstanding_work.tracked)) work;
  };

  WaiterRegistry& registry_;
  bool notified_ = false;
  // Set and cleared under the registry's lock.
  std::unique_ptr<WaiterBase> waiter_;
  Signal* prev_ = nullptr;
  Signal* next_ = nullptr;
};

// Holds the Signals of one runtime while their coroutines wait. A waiting
// coroutine's frame owns its Signal, which owns the handler that owns the
// frame: when the runtime shuts down under a waiting call, this service
// destroys those handlers, as the runtime does with its own pending
// operations, instead of leaving the frames to own themselves.
class WaiterRegistry final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit WaiterRegistry(asio::execution_context& context) : asio::execution_context::service(context) {}

  static WaiterRegistry& of(const asio::any_io_executor& executor) {
    return asio::use_service<WaiterRegistry>(asio::query(executor, asio::execution::context));
  }

  void hold(Signal& signal, std::unique_ptr<Signal::WaiterBase> waiter) {
    std::lock_guard lock(mutex_);
    signal.waiter_ = std::move(waiter);
    signal.prev_ = nullptr;
    signal.next_ = head_;
    if (head_) head_->prev_ = &signal;
    head_ = &signal;
  }

  std::unique_ptr<Signal::WaiterBase> release(Signal& signal) {
    std::lock_guard lock(mutex_);
    if (!signal.waiter_) return nullptr;
    if (signal.prev_) signal.prev_->next_ = signal.next_;
    else head_ = signal.next_;
    if (signal.next_) signal.next_->prev_ = signal.prev_;
    signal.prev_ = signal.next_ = nullptr;
    return std::move(signal.waiter_);
  }

 private:
  void shutdown() override {
    std::vector<std::unique_ptr<Signal::WaiterBase>> dropped;
    {
      std::lock_guard lock(mutex_);
      for (Signal* s = head_; s; s = s->next_) dropped.push_back(std::move(s->waiter_));
      head_ = nullptr;
    }
    // Destroying a handler destroys its coroutine frames, Signals included.
    dropped.clear();
  }

  std::mutex mutex_;
  Signal* head_ = nullptr;
};

Signal::~Signal() { (void)registry_.release(*this); }

asio::awaitable<void> Signal::wait() {
  if (notified_) {
    notified_ = false;
    co_return;
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        registry_.hold(*this, std::make_unique<Waiter<decltype(handler)>>(std::move(handler)));
      },
      asio::use_awaitable);
}

void Signal::notify() {
  auto waiter = registry_.release(*this);
  if (!waiter) {
    notified_ = true;
    return;
  }
  waiter->complete();  // `this` may be gone from here on
}

}  // namespace

// ------------------------------------------------------------ Connection

// One HTTP/2 connection over one byte stream. Lives while its loops run.
// Everything here runs on the channel's strand. A change of the session is
// followed by session_.deliver_updates(), which resumes the calls waiting on
// it in place.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Strand strand, WaiterRegistry& waiters, std::unique_ptr<platform::ByteStream> io,
             const Endpoint& endpoint, std::weak_ptr<ChannelCore> core)
      : strand_(strand),
        io_(std::move(io)),
        endpoint_(endpoint),
        core_(std::move(core)),
        session_(GrpcSession::Options{endpoint.scheme, endpoint.authority, std::string(kUserAgent)}),
        write_wake_(waiters),
        keepalive_timer_(strand),
        ack_timer_(strand) {}

  void start() {
    asio::co_spawn(strand_, read_loop(shared_from_this()), report_loop_failure);
    asio::co_spawn(strand_, write_loop(shared_from_this()), report_loop_failure);
    asio::co_spawn(strand_, keepalive_loop(shared_from_this()), report_loop_failure);
  }

  bool usable() const { return !dead_ && !write_failed_ && session_.accepting(); }
  GrpcSession& session() { return session_; }
  // Lets the writer send what the session has queued; it writes in place
  // when idle. Never call from inside the session (nghttp2's callbacks).
  void kick() { write_wake_.notify(); }

  void cancel_call(std::int32_t stream_id) {
    if (dead_) return;
    session_.cancel(stream_id);
    kick();
  }

  // Ends the connection and every call on it.
  void lose(std::optional<Status> reason);

 private:
  asio::awaitable<void> read_loop(std::shared_ptr<Connection> keep_alive);
  asio::awaitable<void> write_loop(std::shared_ptr<Connection> keep_alive);
  asio::awaitable<void> keepalive_loop(std::shared_ptr<Connection> keep_alive);
  void after_activity();

  Strand strand_;
  std::unique_ptr<platform::ByteStream> io_;
  Endpoint endpoint_;
  std::weak_ptr<ChannelCore> core_;
  GrpcSession session_;
  Signal write_wake_;
  asio::steady_timer keepalive_timer_;
  asio::steady_timer ack_timer_;
  bool awaiting_ack_ = false;
  bool write_failed_ = false;
  bool dead_ = false;
};

// ------------------------------------------------------------ ChannelCore

// A call's time limit, linked into its channel's list while the call waits.
// Every call of a channel has the same time-out, so the list, kept in the
// order the calls started, is also in the order they expire.
struct Deadline {
  Clock::time_point at;
  std::shared_ptr<ReplyState> reply;
  Deadline* prev = nullptr;
  Deadline* next = nullptr;
  bool linked = false;
};

class ChannelCore : public std::enable_shared_from_this<ChannelCore> {
 public:
  ChannelCore(asio::any_io_executor executor, Endpoint endpoint, Connector connector)
      : strand_(asio::make_strand(executor)),
        waiters_(WaiterRegistry::of(executor)),
        endpoint_(std::move(endpoint)),
        connector_(std::move(connector)),
        deadline_timer_(strand_) {}

  Strand strand_;
  WaiterRegistry& waiters_;
  Endpoint endpoint_;
  Connector connector_;
  std::shared_ptr<Connection> current_;
  bool closed_ = false;

  // One connection attempt at a time; later callers wait for its outcome.
  struct Attempt {
    explicit Attempt(Strand s) : signal(s) {}
    asio::steady_timer signal;
    bool done = false;
    tl::expected<std::shared_ptr<Connection>, Status> result = tl::unexpected(Status());
  };
  std::shared_ptr<Attempt> attempt_;

  asio::awaitable<tl::expected<std::shared_ptr<Connection>, Status>> acquire();
  asio::awaitable<tl::expected<void, Status>> run_unary(std::string path, Bytes request, MessageSink sink);

  struct Started {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<ReplyState> reply;
    std::unique_ptr<asio::steady_timer> wake;
  };
  asio::awaitable<tl::expected<Started, Status>> run_stream_start(std::string path, Bytes request);

  // One timer serves every call's time limit: it is set for the oldest call
  // and, when it fires, wakes the calls whose time is up (they end
  // themselves) and is set again for the oldest left. A call that ends in
  // time only unlinks itself, so a call costs no timer operation.
  void watch(Deadline& deadline) {
    deadline.linked = true;
    deadline.prev = deadlines_tail_;
    deadline.next = nullptr;
    if (deadlines_tail_) deadlines_tail_->next = &deadline;
    else deadlines_head_ = &deadline;
    deadlines_tail_ = &deadline;
    if (!deadline_armed_) arm_deadline(deadline.at);
  }

  void unwatch(Deadline& deadline) {
    if (!deadline.linked) return;
    deadline.linked = false;
    if (deadline.prev) deadline.prev->next = deadline.next;
    else deadlines_head_ = deadline.next;
    if (deadline.next) deadline.next->prev = deadline.prev;
    else deadlines_tail_ = deadline.prev;
  }

  void shutdown() {
    closed_ = true;
    if (current_) current_->lose(Status(Code::kCancelled, "channel closed"));
  }

 private:
  void arm_deadline(Clock::time_point at) {
    deadline_armed_ = true;
    deadline_timer_.expires_at(at);
    deadline_timer_.async_wait([self = shared_from_this()](std::error_code) { self->sweep_deadlines(); });
  }

  void sweep_deadlines() {
    deadline_armed_ = false;
    const auto now = Clock::now();
    std::vector<std::shared_ptr<ReplyState>> due;
    while (deadlines_head_ && deadlines_head_->at <= now) {
      due.push_back(deadlines_head_->reply);
      unwatch(*deadlines_head_);
    }
    if (deadlines_head_) arm_deadline(deadlines_head_->at);
    // Each call sees its time is up and ends itself.
    for (auto& reply : due) {
      if (auto wake = reply->on_update) wake();
    }
  }

  asio::steady_timer deadline_timer_;
  bool deadline_armed_ = false;
  Deadline* deadlines_head_ = nullptr;
  Deadline* deadlines_tail_ = nullptr;
};

// Keeps the channel open; its destruction closes the channel on its strand.
struct ChannelOwner {
  ChannelOwner() = default;
  ChannelOwner(const ChannelOwner&) = delete;
  ChannelOwner& operator=(const ChannelOwner&) = delete;
  std::shared_ptr<ChannelCore> core;
  ~ChannelOwner() {
    if (core) asio::post(core->strand_, [c = core] { c->shutdown(); });
  }
};

void Connection::lose(std::optional<Status> reason) {
  if (dead_) return;
  auto self = shared_from_this();  // the waiters resumed below may drop the last other owner
  dead_ = true;
  io_->close();
  session_.close(std::move(reason));
  keepalive_timer_.cancel();
  ack_timer_.cancel();
  if (auto core = core_.lock(); core && core->current_.get() == this) core->current_.reset();
  kick();
  session_.deliver_updates();
}

void Connection::after_activity() {
  if (dead_) return;
  if (awaiting_ack_) ack_timer_.cancel();  // a ping's answer may have come
  if (!session_.accepting()) {
    // No new streams here: the next call opens a new connection; this one
    // serves its open calls to their end.
    if (auto core = core_.lock(); core && core->current_.get() == this) core->current_.reset();
    if (session_.open_calls() == 0 && !session_.want_write()) {
      lose(std::nullopt);
      return;
    }
  }
  // Frames the session answers by itself (acks, window updates, a GOAWAY),
  // or a finished session for the writer to end.
  if (session_.want_write() || !session_.want_read()) kick();
}

asio::awaitable<void> Connection::read_loop(std::shared_ptr<Connection> /*keep_alive*/) {
  // Each read costs a wake-up of a runtime thread, so a read that fills the buffer doubles it:
  // a large reply then comes in as many bytes per read as the socket holds.
  constexpr std::size_t kFirstRead = 64 * 1024;
  constexpr std::size_t kLargestRead = 1024 * 1024;
  std::vector<std::uint8_t> buffer(kFirstRead);
  while (!dead_ && session_.want_read()) {
    auto result = co_await io_->read_some(buffer);
    if (dead_) break;
    if (result.error || result.bytes == 0) {
      lose(std::nullopt);
      break;
    }
    if (auto error = session_.receive({buffer.data(), result.bytes})) {
      lose(Status(Code::kInternal, *error));
      break;
    }
    if (result.bytes == buffer.size() && buffer.size() < kLargestRead) {
      buffer = std::vector<std::uint8_t>(buffer.size() * 2);
    }
    after_activity();
    // Resumes the calls this read completed, here on the reading thread.
    session_.deliver_updates();
  }
}

asio::awaitable<void> Connection::write_loop(std::shared_ptr<Connection> /*keep_alive*/) {
  Bytes out;
  while (!dead_) {
    out.clear();
    session_.take_output(out);
    session_.deliver_updates();  // sending a reset closes its stream
    if (dead_) break;
    if (!out.empty()) {
      auto result = co_await io_->write_all(out);
      if (dead_) break;
      if (result.error) {
        // The peer is gone or going: what it sent before (a GOAWAY saying
        // why) is still to be read, and the reader ends the connection at
        // the end of it. Until then no call starts here.
        write_failed_ = true;
        break;
      }
      continue;
    }
    if (!session_.want_read() && !session_.want_write()) {
      // A connection error we answered with GOAWAY, now sent.
      lose(std::nullopt);
      break;
    }
    if (!session_.accepting() && session_.open_calls() == 0) {
      lose(std::nullopt);
      break;
    }
    co_await write_wake_.wait();
  }
}

asio::awaitable<void> Connection::keepalive_loop(std::shared_ptr<Connection> /*keep_alive*/) {
  while (!dead_) {
    co_await wait_until(keepalive_timer_, Clock::now() + endpoint_.keepalive_interval);
    if (dead_) break;
    if (!endpoint_.keepalive_while_idle && session_.open_calls() == 0) continue;
    const auto acked = session_.pings_acked();
    session_.send_ping();
    kick();
    const auto deadline = Clock::now() + endpoint_.keepalive_timeout;
    awaiting_ack_ = true;
    while (!dead_ && session_.pings_acked() == acked && Clock::now() < deadline) {
      co_await wait_until(ack_timer_, deadline);
    }
    awaiting_ack_ = false;
    if (dead_) break;
    if (session_.pings_acked() == acked) {
      lose(Status(Code::kUnavailable, "connection error: keep-alive timed out"));
      break;
    }
  }
}

asio::awaitable<tl::expected<std::shared_ptr<Connection>, Status>> ChannelCore::acquire() {
  auto self = shared_from_this();
  if (closed_) co_return tl::unexpected(Status(Code::kUnknown, "Service was not ready: channel closed"));
  if (current_ && current_->usable()) co_return current_;
  if (auto attempt = attempt_) {
    while (!attempt->done) co_await wait_until(attempt->signal, Clock::time_point::max());
    co_return attempt->result;
  }
  auto attempt = std::make_shared<Attempt>(strand_);
  attempt_ = attempt;
  auto stream = co_await connector_();
  if (!stream) {
    attempt->result = tl::unexpected(Status(Code::kUnavailable, stream.error()));
  } else if (closed_) {
    (*stream)->close();
    attempt->result = tl::unexpected(Status(Code::kUnknown, "Service was not ready: channel closed"));
  } else {
    auto connection =
        std::make_shared<Connection>(strand_, waiters_, std::move(*stream), endpoint_, weak_from_this());
    connection->start();
    current_ = connection;
    attempt->result = connection;
  }
  attempt->done = true;
  attempt->signal.cancel();
  if (attempt_ == attempt) attempt_.reset();
  co_return attempt->result;
}

asio::awaitable<tl::expected<void, Status>> ChannelCore::run_unary(std::string path, Bytes request,
                                                                    MessageSink sink) {
  auto self = shared_from_this();
  auto connection = co_await acquire();
  if (!connection) co_return tl::unexpected(connection.error());
  auto conn = *connection;
  auto reply = conn->session().start_call(path, request);
  if (!reply) co_return tl::unexpected(Status(Code::kUnavailable, "connection is closing"));
  Signal wake(waiters_);
  reply->on_update = [&wake] { wake.notify(); };
  // Declared after `wake`, so they end first: nothing wakes a gone Signal.
  struct Unwatch {
    ChannelCore& core;
    Deadline deadline;
    ~Unwatch() {
      deadline.reply->on_update = nullptr;
      core.unwatch(deadline);
    }
  } limit{*this, Deadline{Clock::now() + endpoint_.request_timeout, reply}};
  watch(limit.deadline);
  conn->kick();  // the request leaves now, from this thread

  bool first = true;
  for (;;) {
    while (reply->has_item()) {
      auto item = reply->pop();
      if (auto* status = std::get_if<Status>(&item)) co_return tl::unexpected(std::move(*status));
      if (std::holds_alternative<EndOfStream>(item)) {
        if (first) co_return tl::unexpected(Status(Code::kInternal, "Missing response message."));
        co_return tl::expected<void, Status>{};
      }
      if (auto error = sink(std::get<Message>(item), first)) {
        conn->cancel_call(reply->stream_id());
        co_return tl::unexpected(Status(Code::kInternal, std::move(*error)));
      }
      first = false;
    }
    if (Clock::now() >= limit.deadline.at) {
      conn->cancel_call(reply->stream_id());
      co_return tl::unexpected(Status(Code::kCancelled, "Timeout expired"));
    }
    co_await wake.wait();
  }
}

asio::awaitable<tl::expected<ChannelCore::Started, Status>> ChannelCore::run_stream_start(std::string path,
                                                                                          Bytes request) {
  auto self = shared_from_this();
  auto connection = co_await acquire();
  if (!connection) co_return tl::unexpected(connection.error());
  Started started{*connection, nullptr, std::make_unique<asio::steady_timer>(strand_)};
  started.reply = started.connection->session().start_call(path, request);
  if (!started.reply) co_return tl::unexpected(Status(Code::kUnavailable, "connection is closing"));
  auto* wake = started.wake.get();
  started.reply->on_update = [wake] { wake->cancel(); };
  started.connection->kick();

  // The time-out bounds the wait for the head only; the stream may stay open.
  const auto deadline = Clock::now() + endpoint_.request_timeout;
  while (!started.reply->head_seen() && !started.reply->has_item()) {
    if (Clock::now() >= deadline) {
      started.reply->on_update = nullptr;
      started.connection->cancel_call(started.reply->stream_id());
      co_return tl::unexpected(Status(Code::kCancelled, "Timeout expired"));
    }
    co_await wait_until(*wake, deadline);
  }
  if (!started.reply->began()) {
    // The head carried the failure (or the stream ended before any head):
    // the call fails now, instead of handing out a stream that fails first.
    started.reply->on_update = nullptr;
    auto item = started.reply->pop();
    if (auto* status = std::get_if<Status>(&item)) co_return tl::unexpected(std::move(*status));
    co_return tl::unexpected(Status(Code::kUnknown, "transport error"));
  }
  co_return started;
}

// ------------------------------------------------------------ ReplyStream

struct ReplyStream::State {
  std::shared_ptr<ChannelOwner> owner;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<ReplyState> reply;
  std::unique_ptr<asio::steady_timer> wake;
  bool ended = false;
};

ReplyStream::ReplyStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReplyStream::ReplyStream(ReplyStream&&) noexcept = default;
ReplyStream& ReplyStream::operator=(ReplyStream&&) noexcept = default;

ReplyStream::~ReplyStream() {
  if (!state_) return;
  // The reply and the timer are touched on the strand only.
  auto strand = state_->owner->core->strand_;
  asio::post(strand, [state = std::shared_ptr<State>(std::move(state_))] {
    state->reply->on_update = nullptr;
    if (!state->reply->finished()) state->connection->cancel_call(state->reply->stream_id());
  });
}

asio::awaitable<tl::expected<std::optional<Message>, Status>> ReplyStream::next() {
  if (!state_ || state_->ended) co_return std::optional<Message>();
  auto* state = state_.get();
  auto pull = [](State* s) -> asio::awaitable<tl::expected<std::optional<Message>, Status>> {
    for (;;) {
      if (s->reply->has_item()) {
        auto item = s->reply->pop();
        if (auto* message = std::get_if<Message>(&item)) co_return std::optional<Message>(std::move(*message));
        s->ended = true;
        if (auto* status = std::get_if<Status>(&item)) co_return tl::unexpected(std::move(*status));
        co_return std::optional<Message>();
      }
      co_await wait_until(*s->wake, Clock::time_point::max());
      auto cancel_state = co_await asio::this_coro::cancellation_state;
      if (cancel_state.cancelled() != asio::cancellation_type::none && !s->reply->has_item()) {
        co_return tl::unexpected(Status(Code::kCancelled, "pull cancelled"));
      }
    }
  };
  co_return co_await asio::co_spawn(state->owner->core->strand_, pull(state), asio::use_awaitable);
}

// ------------------------------------------------------------ Channel

Channel::Channel(asio::any_io_executor executor, Endpoint endpoint, Connector connector)
    : owner_(std::make_shared<ChannelOwner>()) {
  owner_->core = std::make_shared<ChannelCore>(std::move(executor), std::move(endpoint), std::move(connector));
}

asio::awaitable<tl::expected<void, Status>> Channel::unary(std::string path, Bytes request, MessageSink sink) const {
  auto owner = owner_;
  co_return co_await asio::co_spawn(owner->core->strand_,
                                    owner->core->run_unary(std::move(path), std::move(request), std::move(sink)),
                                    asio::use_awaitable);
}

asio::awaitable<tl::expected<ReplyStream, Status>> Channel::server_stream(std::string path, Bytes request) const {
  auto owner = owner_;
  auto started = co_await asio::co_spawn(
      owner->core->strand_, owner->core->run_stream_start(std::move(path), std::move(request)), asio::use_awaitable);
  if (!started) co_return tl::unexpected(std::move(started.error()));
  auto state = std::make_unique<ReplyStream::State>();
  state->owner = owner;
  state->connection = std::move(started->connection);
  state->reply = std::move(started->reply);
  state->wake = std::move(started->wake);
  co_return ReplyStream(std::move(state));
}

}  // namespace quolm::proto
