#pragma once
// Reading a gRPC reply: the message frames of the body and the rules of the
// response head and trailers. No I/O; fed by the HTTP/2 session.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/grpc_status.hpp"

namespace quolm::proto {

using Bytes = std::vector<std::uint8_t>;
// One reply message's bytes as read. A string, so that decoding can hand its buffer on to a long
// text field instead of copying it.
using Message = std::string;

// Largest reply message accepted, checked as soon as a frame's prefix arrives.
inline constexpr std::uint32_t kMaxReplyMessage = 4 * 1024 * 1024;

// Splits a body into length-prefixed messages.
class FrameReader {
 public:
  // Appends whole messages to `out`. A prefix that cannot be accepted gives
  // the status that ends the stream; nothing is read after it.
  std::optional<Status> feed(std::span<const std::uint8_t> data, int http_status, std::vector<Message>& out);
  // True while bytes of an unfinished frame are held.
  bool inside_frame() const { return prefix_len_ > 0; }

 private:
  std::array<std::uint8_t, 5> prefix_{};
  std::size_t prefix_len_ = 0;  // 5 once the prefix is whole, until the message ends
  std::uint32_t length_ = 0;
  Message message_;
};

// What a head or an end of stream decides.
struct Verdict {
  enum Kind { kContinue, kEnd, kFail } kind = kContinue;
  Status status;
};

// The response head: compression and trailers-only replies.
Verdict check_head(const Metadata& head);
// The end of the body: an unfinished frame, then the trailers' grpc-status,
// then the HTTP status. `trailers` is empty when the body ended without any.
Verdict check_end(int http_status, const Metadata& head, const Metadata& trailers, bool inside_frame);

Code code_for_http_status(int http_status);
Code code_for_h2_error(std::uint32_t error_code);
std::string percent_decode(std::string_view text);
// "200 OK" and the like.
std::string http_status_text(int http_status);
const std::string* find_header(const Metadata& headers, std::string_view name);

}  // namespace quolm::proto
