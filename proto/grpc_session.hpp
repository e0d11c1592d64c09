#pragma once
// The client side of one HTTP/2 connection carrying gRPC calls. Protocol
// only: bytes go in through receive() and come out of take_output(), so the
// session is driven by the channel's stream and tested with byte vectors.
// Thread: one at a time (the channel's strand).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/grpc_reply.hpp"
#include "proto/grpc_status.hpp"

struct nghttp2_session;

namespace quolm::proto {

struct EndOfStream {};

// One call's reply as the session reads it: a queue of messages ending in
// either EndOfStream or a Status.
class ReplyState {
 public:
  using Item = std::variant<Message, Status, EndOfStream>;

  std::int32_t stream_id() const { return stream_id_; }
  // The response head was read, or the call already ended without one.
  bool head_seen() const { return head_seen_; }
  // A head without a failure was read: the reply stream has begun. When the
  // head is seen but the stream has not begun, the call's only item is the
  // status it failed with (a failing head, or a reset or lost connection
  // before any head).
  bool began() const { return began_; }
  bool has_item() const { return !items_.empty(); }
  Item pop();
  // The last item is queued; no more will come.
  bool finished() const { return finished_; }

  // Called after changes, on the session's thread, by the session's
  // deliver_updates() (never from inside the HTTP/2 library), so it may start
  // or cancel calls and resume their waiters at once.
  std::function<void()> on_update;

 private:
  friend class GrpcSession;
  friend struct SessionCallbacks;

  void push(Item item);
  void finish(Status status);
  void head_done(bool end_stream);
  void data(std::span<const std::uint8_t> bytes);
  void end();

  std::int32_t stream_id_ = 0;
  Metadata head_;
  Metadata trailers_;
  bool reading_trailers_ = false;
  int http_status_ = 0;
  bool head_seen_ = false;
  bool began_ = false;
  bool finished_ = false;
  bool reset_wanted_ = false;
  bool update_queued_ = false;
  FrameReader reader_;
  std::deque<Item> items_;
  std::vector<Message> scratch_;
};

class GrpcSession {
 public:
  struct Options {
    std::string scheme = "http";
    std::string authority = "localhost";
    std::string user_agent;
  };

  explicit GrpcSession(Options options);
  ~GrpcSession();
  GrpcSession(const GrpcSession&) = delete;
  GrpcSession& operator=(const GrpcSession&) = delete;

  // Opens a stream: the request head and one length-prefixed message, then
  // the end of the request. Null when the connection takes no new streams.
  std::shared_ptr<ReplyState> start_call(std::string_view path, const Bytes& message);
  // Ends the call's stream with RST_STREAM CANCEL; the connection stays.
  void cancel(std::int32_t stream_id);

  // Feeds received bytes. On a connection error the text is returned and the
  // caller must close the connection.
  std::optional<std::string> receive(std::span<const std::uint8_t> bytes);
  // Appends every frame that is ready to go.
  void take_output(Bytes& out);
  bool want_write() const;
  bool want_read() const;
  // False after a GOAWAY either way or a connection error.
  bool accepting() const;

  void send_ping();
  std::uint64_t pings_acked() const { return pings_acked_; }

  // Calls on_update of every reply changed since the last delivery. The
  // other members queue their changes; their caller delivers them after.
  void deliver_updates();

  std::size_t open_calls() const { return streams_.size(); }
  // Ends every open call: the connection is gone. Without a reason the
  // status comes from a GOAWAY seen either way, else "transport error".
  void close(std::optional<Status> reason);

 private:
  struct Stream {
    std::shared_ptr<ReplyState> reply;
    Bytes body;
    std::size_t sent = 0;
  };

  friend struct SessionCallbacks;
  Stream* find(std::int32_t stream_id);
  void notify(const std::shared_ptr<ReplyState>& reply);

  Options options_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
  std::vector<std::shared_ptr<ReplyState>> updated_;
  std::optional<std::uint32_t> goaway_received_;
  std::optional<std::uint32_t> goaway_sent_;
  bool broken_ = false;
  std::uint64_t pings_acked_ = 0;
};

}  // namespace quolm::proto
