#pragma once
// A gRPC channel over one lazily opened byte stream: connects on the first
// call, reconnects on the next call after the connection is lost, and runs
// concurrent calls as separate HTTP/2 streams of its one connection.
// Thread: any. Every copy shares the channel; it closes with the last copy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "platform/pipe/byte_stream.hpp"
#include "proto/grpc_reply.hpp"
#include "proto/grpc_status.hpp"

namespace quolm::proto {

using Bytes = std::vector<std::uint8_t>;

// Settings every channel is made with.
struct Endpoint {
  std::string scheme = "http";
  std::string authority = "localhost";
  // From the hand-over of a request to its connection until the response
  // head (streams) or the whole reply (unary calls).
  std::chrono::milliseconds request_timeout{20'000};
  std::chrono::milliseconds keepalive_interval{5'000};
  std::chrono::milliseconds keepalive_timeout{20'000};
  bool keepalive_while_idle = true;
};

// Opens a new connection: the stream, or the text of why not.
using ConnectResult = tl::expected<std::unique_ptr<platform::ByteStream>, std::string>;
using Connector = std::function<asio::awaitable<ConnectResult>()>;

// Sees each reply message of a unary call in order: returns a decode error
// text to fail the call. `first` is true for the message the call keeps.
// The message is the sink's to take.
using MessageSink = std::function<std::optional<std::string>(Message& message, bool first)>;

class ChannelCore;
class Connection;
class ReplyState;
struct ChannelOwner;

// The messages of a server-streaming reply, pulled one at a time. Dropping
// it before its end resets its HTTP/2 stream; the channel stays usable.
class ReplyStream {
 public:
  ReplyStream(ReplyStream&&) noexcept;
  ReplyStream& operator=(ReplyStream&&) noexcept;
  ~ReplyStream();

  // The next message; nullopt at the normal end; a status when the stream
  // fails. No time limit applies. A cancelled pull gives Cancelled and
  // leaves the stream as it was.
  asio::awaitable<tl::expected<std::optional<Message>, Status>> next();

 private:
  friend class Channel;
  struct State;
  explicit ReplyStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Channel {
 public:
  Channel(asio::any_io_executor executor, Endpoint endpoint, Connector connector);

  // One unary call: each reply message goes to `sink`; success means a
  // first message arrived and the stream ended without a failure status.
  asio::awaitable<tl::expected<void, Status>> unary(std::string path, Bytes request, MessageSink sink) const;
  // A server-streaming call; completes once the response head is read.
  asio::awaitable<tl::expected<ReplyStream, Status>> server_stream(std::string path, Bytes request) const;

  // Copies of one channel compare equal.
  bool operator==(const Channel& other) const { return owner_ == other.owner_; }

 private:
  std::shared_ptr<ChannelOwner> owner_;
};

}  // namespace quolm::proto
