/*
 * Runs the client side of gRPC calls over one nghttp2 session. start_call queues a request and
 * keeps its Stream in streams_, from which nghttp2 pulls the body while take_output runs. receive
 * hands bytes to nghttp2, whose callbacks find the Stream by id and pass headers and data to its
 * ReplyState, which queues items ending in one Status or EndOfStream. A changed reply is noted in
 * updated_ and its waiter hears of it only when deliver_updates runs, so that call has to follow
 * receive, take_output and close. Once broken_ is set, no more bytes move either way.
 */
#include "proto/grpc_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace quolm::proto {
namespace {

// Receive windows, refilled by a WINDOW_UPDATE once half is used: no reply up to the largest
// message waits for a refill, one of up to 4 MiB sends no update of its own stream's window, and
// the connection's is refilled every 8 MiB rather than after every 4 MiB reply.
constexpr std::int32_t kStreamWindow = 8 * 1024 * 1024;
constexpr std::int32_t kConnectionWindow = 16 * 1024 * 1024;

// The text ends in the symbolic name of the code: "stream reset" with code 8 gives "http2 error:
// stream reset: CANCEL".
std::string h2_error_text(std::string_view what, std::uint32_t code) {
  std::string out = "http2 error: ";
  out.append(what).append(": ").append(nghttp2_http2_strerror(code));
  return out;
}

Status h2_status(std::string_view what, std::uint32_t code) {
  return Status(code_for_h2_error(code), h2_error_text(what, code));
}

}  // namespace

// ------------------------------------------------------------ ReplyState

ReplyState::Item ReplyState::pop() {
  // The caller checks has_item() first, since front() on an empty deque is undefined. The item is
  // moved out before pop_front destroys its slot.
  Item item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void ReplyState::push(Item item) { items_.push_back(std::move(item)); }

// The first outcome wins: later calls return at once, so a reply never holds two closing items.
// head_seen_ is set too, so that a waiter for the head wakes when the call dies before one
// arrives.
void ReplyState::finish(Status status) {
  if (finished_) return;
  head_seen_ = true;
  finished_ = true;
  push(std::move(status));
}

void ReplyState::head_done(bool end_stream) {
  if (finished_) return;
  if (const auto* status = find_header(head_, ":status")) {
    // Set before check_head and before any body byte, because data() and end() pass it on to judge
    // frames and a missing grpc-status. It stays 0 without a :status header.
    http_status_ = std::atoi(status->c_str());
  }
  head_seen_ = true;
  const Verdict verdict = check_head(head_);
  began_ = verdict.kind != Verdict::kFail;
  if (verdict.kind == Verdict::kFail) {
    // A server that has already ended its stream needs no reset; otherwise after_change sends one,
    // since the rest of the reply is unwanted.
    reset_wanted_ = !end_stream;
    finish(verdict.status);
  } else if (verdict.kind == Verdict::kEnd) {
    // finish() is not used here because a good ending queues EndOfStream instead of a Status.
    // began_ is already true, so the caller sees a reply stream with no messages.
    finished_ = true;
    reset_wanted_ = !end_stream;
    push(EndOfStream{});
  } else if (end_stream) {
    end();
  }
}

void ReplyState::data(std::span<const std::uint8_t> bytes) {
  if (finished_) return;
  scratch_.clear();
  auto failure = reader_.feed(bytes, http_status_, scratch_);
  // Messages completed before a bad prefix are queued ahead of the failure, so the caller still
  // gets them in order and the Status stays last.
  for (auto& message : scratch_) push(std::move(message));
  if (failure) {
    reset_wanted_ = true;
    finish(std::move(*failure));
  }
}

void ReplyState::end() {
  if (finished_) return;
  // inside_frame() tells check_end whether the body stopped in the middle of a message, which only
  // the reader knows.
  const Verdict verdict = check_end(http_status_, head_, trailers_, reader_.inside_frame());
  if (verdict.kind == Verdict::kFail) {
    finish(verdict.status);
  } else {
    finished_ = true;
    push(EndOfStream{});
  }
}

// ------------------------------------------------------------ callbacks

// nghttp2 calls these with user_data = the GrpcSession. None may throw.
struct SessionCallbacks {
  // The pointer is the `this` given to nghttp2_session_client_new. It stays valid because
  // GrpcSession can be neither copied nor moved.
  static GrpcSession& self(void* user_data) { return *static_cast<GrpcSession*>(user_data); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) noexcept {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto* stream = self(user_data).find(frame->hd.stream_id);
    if (!stream) return 0;
    auto& reply = *stream->reply;
    if (frame->headers.cat == NGHTTP2_HCAT_HEADERS) {
      reply.reading_trailers_ = true;
    } else {
      reply.head_.clear();  // a final head replaces an informational one
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) noexcept {
    try {
      if (frame->hd.type != NGHTTP2_HEADERS) return 0;
      auto* stream = self(user_data).find(frame->hd.stream_id);
      if (!stream) return 0;
      auto& reply = *stream->reply;
      auto& list = reply.reading_trailers_ ? reply.trailers_ : reply.head_;
      list.emplace_back(std::string(reinterpret_cast<const char*>(name), namelen),
                        std::string(reinterpret_cast<const char*>(value), valuelen));
      return 0;
    } catch (...) {
      // An exception must not unwind through the library's C frames. This code makes the running
      // nghttp2 call fail instead, and receive() or take_output() then sets broken_.
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) noexcept {
    try {
      auto& s = self(user_data);
      const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
      switch (frame->hd.type) {
        case NGHTTP2_HEADERS: {
          auto* stream = s.find(frame->hd.stream_id);
          if (!stream) return 0;
          auto& reply = *stream->reply;
          if (frame->headers.cat == NGHTTP2_HCAT_HEADERS) {
            if (end_stream) reply.end();
          } else {
            const auto* status = find_header(reply.head_, ":status");
            if (status && status->size() == 3 && (*status)[0] == '1') return 0;  // informational
            reply.head_done(end_stream);
          }
          after_change(s, session, *stream);
          return 0;
        }
        case NGHTTP2_DATA: {
          // The payload has already gone through on_data_chunk, so only the end of the stream
          // matters here.
          if (!end_stream) return 0;
          auto* stream = s.find(frame->hd.stream_id);
          if (!stream) return 0;
          stream->reply->end();
          after_change(s, session, *stream);
          return 0;
        }
        case NGHTTP2_PING:
          // Only answers to our own pings count; nghttp2 replies to the server's pings by itself.
          if (frame->hd.flags & NGHTTP2_FLAG_ACK) ++s.pings_acked_;
          return 0;
        case NGHTTP2_GOAWAY:
          s.goaway_received_ = frame->goaway.error_code;
          return 0;
        default:
          return 0;
      }
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  // A chunk may be just a piece of a DATA frame, and a message may span several chunks.
  // FrameReader keeps the unfinished part between calls.
  static int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                           std::size_t len, void* user_data) noexcept {
    try {
      auto& s = self(user_data);
      auto* stream = s.find(stream_id);
      if (!stream) return 0;
      stream->reply->data({data, len});
      after_change(s, session, *stream);
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  // Also sees the GOAWAY that nghttp2 sends by itself on a protocol error. The stored code stops
  // new calls and gives close() its status.
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) noexcept {
    if (frame->hd.type == NGHTTP2_GOAWAY) self(user_data).goaway_sent_ = frame->goaway.error_code;
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t error_code,
                             void* user_data) noexcept {
    try {
      auto& s = self(user_data);
      auto it = s.streams_.find(stream_id);
      if (it == s.streams_.end()) return 0;
      // Erasing the entry destroys the Stream, so the reply is held by its own reference first. A
      // reply that ended normally is already finished and keeps its outcome; the others get a
      // status made from the reset code.
      auto reply = it->second->reply;
      s.streams_.erase(it);
      if (!reply->finished()) {
        reply->finish(h2_status("stream reset", error_code));
        s.notify(reply);
      }
      return 0;
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
  }

  // Called by nghttp2 for each DATA frame it builds, with `length` as the most it can take. A body
  // of 20000 bytes with a limit of 16384 goes out as 16384 and then 3616 bytes, and the second
  // call sets EOF, which ends the request.
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* data_flags, nghttp2_data_source* source, void*) noexcept {
    auto* stream = static_cast<GrpcSession::Stream*>(source->ptr);
    const std::size_t n = std::min(length, stream->body.size() - stream->sent);
    std::memcpy(buf, stream->body.data() + stream->sent, n);
    stream->sent += n;
    if (stream->sent == stream->body.size()) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      stream->body = {};
      stream->sent = 0;
    }
    return static_cast<ssize_t>(n);
  }

  // A reply that gave up early stops the server's stream too.
  static void after_change(GrpcSession& s, nghttp2_session* session, GrpcSession::Stream& stream) {
    auto& reply = *stream.reply;
    if (reply.reset_wanted_) {
      // Cleared first so that one failure sends one reset. The submit only queues the frame, so
      // `stream` is still valid for the notify below.
      reply.reset_wanted_ = false;
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, reply.stream_id_, NGHTTP2_CANCEL);
    }
    s.notify(stream.reply);
  }
};

// ------------------------------------------------------------ GrpcSession

GrpcSession::GrpcSession(Options options) : options_(std::move(options)) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &SessionCallbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &SessionCallbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &SessionCallbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &SessionCallbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &SessionCallbacks::on_frame_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &SessionCallbacks::on_stream_close);
  // The session copies the callback table, so the table can be deleted right after. `this` becomes
  // the user_data of each callback.
  nghttp2_session_client_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);

  // The server waits for our SETTINGS before it answers anything.
  const std::array<nghttp2_settings_entry, 2> settings = {{
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
  }};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  // The SETTINGS value covers streams only. The connection's own window, addressed as stream 0,
  // has to be raised separately or it would stay at the protocol's default and limit all calls
  // together.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
}

GrpcSession::~GrpcSession() {
  // Streams point into streams_: delete the session first.
  nghttp2_session_del(session_);
}

// Null for a stream that has closed or was never opened here. The callbacks then ignore the frame
// rather than fail the connection.
GrpcSession::Stream* GrpcSession::find(std::int32_t stream_id) {
  auto it = streams_.find(stream_id);
  return it == streams_.end() ? nullptr : it->second.get();
}

// Several changes before a delivery lead to one callback: the flag keeps a reply from being queued
// twice. The shared pointer keeps it alive after its stream is erased.
void GrpcSession::notify(const std::shared_ptr<ReplyState>& reply) {
  if (reply->update_queued_) return;
  reply->update_queued_ = true;
  updated_.push_back(reply);
}

void GrpcSession::deliver_updates() {
  // A waiter resumed here may start, cancel or end calls, queueing more.
  while (!updated_.empty()) {
    // The batch is moved out because a callback may reach notify(), which would grow the vector
    // being walked. Clearing the flag before the callback lets a change made during it queue the
    // reply again for the next round.
    auto batch = std::move(updated_);
    updated_.clear();
    for (auto& reply : batch) {
      reply->update_queued_ = false;
      // A copy: the waiter may clear its own callback while it runs.
      if (auto callback = reply->on_update) callback();
    }
  }
}

std::shared_ptr<ReplyState> GrpcSession::start_call(std::string_view path, const Bytes& message) {
  if (!accepting()) return nullptr;
  auto stream = std::make_unique<Stream>();
  stream->body.reserve(message.size() + 5);
  const auto len = static_cast<std::uint32_t>(message.size());
  // The prefix is a zero compression flag and the length in big-endian order: a message of 300
  // bytes starts 0, 0, 0, 1, 44. Assigning the five bytes keeps the capacity reserved above.
  stream->body = {0, static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                  static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  stream->body.insert(stream->body.end(), message.begin(), message.end());

  auto nv = [](std::string_view name, std::string_view value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
  };
  // Without the no-copy flags nghttp2 copies names and values during the submit, so these views
  // need not outlive this call.
  const std::array<nghttp2_nv, 7> headers = {
      nv(":method", "POST"),          nv(":scheme", options_.scheme), nv(":authority", options_.authority),
      nv(":path", path),              nv("te", "trailers"),           nv("content-type", "application/grpc"),
      nv("user-agent", options_.user_agent),
  };
  nghttp2_data_provider provider{};
  // The address stays good when the unique_ptr moves into streams_, because the Stream itself does
  // not move. It is read later, from take_output.
  provider.source.ptr = stream.get();
  provider.read_callback = &SessionCallbacks::read_body;
  const std::int32_t id =
      nghttp2_submit_request(session_, nullptr, headers.data(), headers.size(), &provider, nullptr);
  if (id < 0) return nullptr;
  auto reply = std::make_shared<ReplyState>();
  reply->stream_id_ = id;
  stream->reply = reply;
  streams_.emplace(id, std::move(stream));
  return reply;
}

void GrpcSession::cancel(std::int32_t stream_id) {
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return;
  // The canceller is not called back about its own cancel. The stream still counts in open_calls()
  // until on_stream_close erases it or close() runs.
  it->second->reply->on_update = nullptr;
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
}

std::optional<std::string> GrpcSession::receive(std::span<const std::uint8_t> bytes) {
  if (broken_) return "connection closed";
  // Callbacks run inside this call and only queue changes. None of them pauses the session, so
  // success means all bytes were consumed.
  const ssize_t rv = nghttp2_session_mem_recv(session_, bytes.data(), bytes.size());
  if (rv < 0) {
    broken_ = true;
    return std::string("http2 error: ") + nghttp2_strerror(static_cast<int>(rv));
  }
  return std::nullopt;
}

void GrpcSession::take_output(Bytes& out) {
  if (broken_) return;
  for (;;) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      broken_ = true;
      return;
    }
    if (n == 0) return;
    // Copied at once, since the library's buffer is valid only until the next mem_send call.
    out.insert(out.end(), data, data + n);
  }
}

bool GrpcSession::want_write() const { return !broken_ && nghttp2_session_want_write(session_) != 0; }

bool GrpcSession::want_read() const { return !broken_ && nghttp2_session_want_read(session_) != 0; }

// The GOAWAY tests ask whether a code is present, not what it is, so a graceful GOAWAY with code 0
// also stops new calls.
bool GrpcSession::accepting() const {
  return !broken_ && !goaway_received_ && !goaway_sent_ && nghttp2_session_want_read(session_) != 0;
}

void GrpcSession::send_ping() { nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr); }

void GrpcSession::close(std::optional<Status> reason) {
  // Besides stopping new calls, this keeps take_output from running read_body on the Stream
  // objects destroyed at the end of this function, to which nghttp2 may still point.
  broken_ = true;
  Status status;
  if (reason) {
    status = std::move(*reason);
  } else if (goaway_received_) {
    status = h2_status("connection closed by peer", *goaway_received_);
  } else if (goaway_sent_) {
    status = h2_status("connection error", *goaway_sent_);
  } else {
    status = Status(Code::kUnknown, "transport error");
  }
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, stream] : streams) {
    // Replies that already have their last item keep it. The others share one status, and their
    // waiters run at the next deliver_updates().
    if (!stream->reply->finished()) {
      stream->reply->finish(status);
      notify(stream->reply);
    }
  }
}

}  // namespace quolm::proto
