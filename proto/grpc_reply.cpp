/*
 * Cuts a gRPC response body into messages and turns headers, trailers, HTTP codes and HTTP/2 error
 * codes into a gRPC status. A reply goes through check_head() for its head, FrameReader::feed()
 * for each piece of body and check_end() once the stream is over. The two checks share
 * service_status(), which reads the status a service sent. State between calls lives in the
 * FrameReader alone, which keeps a half-read prefix or message until the next piece.
 */
#include "proto/grpc_reply.hpp"

#include <algorithm>
#include <charconv>

#include "framework/base64.hpp"

namespace quolm::proto {
namespace {

// Named once because reading the details and filtering the metadata must agree on it.
constexpr std::string_view kDetailsHeader = "grpc-status-details-bin";

// Binary header values are Base64 with or without padding.
std::optional<Bytes> decode_binary_header(std::string_view text) {
  std::string padded(text);
  // Base64 text without padding can leave 2 or 3 characters over, but not 1. "YQ" gets two signs
  // and "YWI" one; a padded text already divides by four and passes unchanged.
  if (padded.size() % 4 == 1) return std::nullopt;
  if (padded.size() % 4 != 0) padded.append(4 - padded.size() % 4, '=');
  return framework::decode_base64(padded);
}

// Names starting with a colon are HTTP/2 pseudo-headers such as :status. The others are carried by
// the Status itself and would appear twice.
bool is_reserved(std::string_view name) {
  return name.starts_with(":") || name == "grpc-status" || name == "grpc-message" || name == kDetailsHeader;
}

// The headers that carried a service's status, without the status itself. A details header
// that could not be read stays among them, so its text is not lost.
Metadata status_metadata(const Metadata& head, const Metadata& trailers, bool keep_details = false) {
  // Head first, then trailers, with repeated names kept.
  Metadata out;
  for (const auto* list : {&head, &trailers}) {
    for (const auto& h : *list) {
      if (!is_reserved(h.first) || (keep_details && h.first == kDetailsHeader)) out.push_back(h);
    }
  }
  return out;
}

// Status carried by `carrier` (head of a trailers-only reply, or trailers).
Verdict service_status(const std::string& value, const Metadata& carrier, const Metadata& head,
                       const Metadata& trailers) {
  std::int64_t number = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole value must be a number: an empty text, "7x" or one too large for 64 bits ends as
  // kUnknown.
  if (ec != std::errc() || ptr != value.data() + value.size()) {
    return {Verdict::kFail, Status(Code::kUnknown, "invalid grpc-status: " + value, status_metadata(head, trailers))};
  }
  // Zero is success, so a message or details sent along with it are not looked at.
  if (number == 0) return {Verdict::kEnd, {}};
  const std::string* message = find_header(carrier, "grpc-message");
  std::optional<Bytes> details;
  const std::string* details_text = find_header(carrier, kDetailsHeader);
  if (details_text) details = decode_binary_header(*details_text);
  // Unreadable details do not hide the service's own code and message; their raw text is kept in
  // the metadata instead.
  Status status(code_from_int(number), message ? percent_decode(*message) : std::string(),
                status_metadata(head, trailers, details_text && !details));
  if (details) status.details = std::move(*details);
  return {Verdict::kFail, std::move(status)};
}

}  // namespace

// Gives the first match, compared by exact case, so names are asked for in lower case as HTTP/2
// sends them. The pointer goes into `headers` and lasts only while that list is unchanged.
const std::string* find_header(const Metadata& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.first == name) return &h.second;
  }
  return nullptr;
}

// Pieces may split a frame anywhere, even inside its five-byte prefix. Messages finished before an
// error stay in `out`. After a returned status the reader is left mid-frame and must not be fed
// again.
std::optional<Status> FrameReader::feed(std::span<const std::uint8_t> data, int http_status,
                                        std::vector<Message>& out) {
  while (!data.empty()) {
    if (prefix_len_ < 5) {
      const std::size_t take = std::min(5 - prefix_len_, data.size());
      std::copy_n(data.begin(), take, prefix_.begin() + static_cast<std::ptrdiff_t>(prefix_len_));
      prefix_len_ += take;
      data = data.subspan(take);
      if (prefix_len_ < 5) break;
      const std::uint8_t flag = prefix_[0];
      if (flag == 1) {
        return Status(Code::kInternal,
                      "protocol error: received message with compressed-flag but no grpc-encoding was specified");
      }
      if (flag != 0) {
        return Status(Code::kInternal, "protocol error: received message with invalid compression flag: " +
                                           std::to_string(flag) +
                                           " (valid flags are 0 and 1) while receiving response with status: " +
                                           http_status_text(http_status));
      }
      // The length is big-endian: the prefix 00 00 00 01 2C gives (1 << 8) | 0x2C = 300.
      length_ = (std::uint32_t{prefix_[1]} << 24) | (std::uint32_t{prefix_[2]} << 16) |
                (std::uint32_t{prefix_[3]} << 8) | std::uint32_t{prefix_[4]};
      // Tested before reserve(), so that a stated length alone cannot claim a large amount of
      // memory.
      if (length_ > kMaxReplyMessage) {
        return Status(Code::kOutOfRange, "Error, decoded message length too large: found " +
                                             std::to_string(length_) + " bytes, the limit is: " +
                                             std::to_string(kMaxReplyMessage) + " bytes");
      }
      message_.clear();
      message_.reserve(length_);
    }
    // Runs in the same pass that completes the prefix, even with no data left. A message of length
    // 0 is therefore delivered at once instead of waiting for another piece.
    const std::size_t take = std::min<std::size_t>(length_ - message_.size(), data.size());
    message_.append(reinterpret_cast<const char*>(data.data()), take);
    data = data.subspan(take);
    if (message_.size() == length_) {
      out.push_back(std::move(message_));
      // A moved-from string has no promised content, and the next length is compared with its
      // size.
      message_ = {};
      prefix_len_ = 0;
    }
  }
  return std::nullopt;
}

// The encoding is judged first, so an unsupported one fails the call even if the head carries a
// status.
Verdict check_head(const Metadata& head) {
  if (const auto* encoding = find_header(head, "grpc-encoding"); encoding && *encoding != "identity") {
    return {Verdict::kFail, Status(Code::kUnimplemented,
                                   "Content is compressed with `" + *encoding + "` which isn't supported",
                                   {{"grpc-accept-encoding", "identity"}})};
  }
  // A status in the head means a reply without a body. The head is passed with empty trailers so
  // that its headers are not listed twice.
  if (const auto* status = find_header(head, "grpc-status")) return service_status(*status, head, head, {});
  return {Verdict::kContinue, {}};
}

Verdict check_end(int http_status, const Metadata& head, const Metadata& trailers, bool inside_frame) {
  // A cut-off message outranks the trailers: even grpc-status 0 cannot make an incomplete body a
  // success.
  if (inside_frame) return {Verdict::kFail, Status(Code::kInternal, "Unexpected EOF decoding stream.")};
  if (const auto* status = find_header(trailers, "grpc-status")) {
    return service_status(*status, trailers, head, trailers);
  }
  // With no grpc-status at all, HTTP 200 counts as a normal end; other codes are mapped to a
  // failure.
  if (http_status == 200) return {Verdict::kEnd, {}};
  return {Verdict::kFail,
          Status(code_for_http_status(http_status),
                 "grpc-status header missing, mapped from HTTP status code " + std::to_string(http_status),
                 status_metadata(head, trailers))};
}

// Used when a reply brought no grpc-status. Codes not listed, 500 among them, become kUnknown.
Code code_for_http_status(int http_status) {
  switch (http_status) {
    case 400: return Code::kInternal;
    case 401: return Code::kUnauthenticated;
    case 403: return Code::kPermissionDenied;
    case 404: return Code::kUnimplemented;
    case 429:
    case 502:
    case 503:
    case 504: return Code::kUnavailable;
    default: return Code::kUnknown;
  }
}

// Even NO_ERROR gives a failure code, so no result of this function can be taken for success.
Code code_for_h2_error(std::uint32_t error_code) {
  switch (error_code) {
    case 0x0:  // NO_ERROR
    case 0x1:  // PROTOCOL_ERROR
    case 0x2:  // INTERNAL_ERROR
    case 0x3:  // FLOW_CONTROL_ERROR
    case 0x4:  // SETTINGS_TIMEOUT
    case 0x9:  // COMPRESSION_ERROR
    case 0xa:  // CONNECT_ERROR
      return Code::kInternal;
    case 0x7: return Code::kUnavailable;  // REFUSED_STREAM
    case 0x8: return Code::kCancelled;    // CANCEL
    case 0xb: return Code::kResourceExhausted;  // ENHANCE_YOUR_CALM
    case 0xc: return Code::kPermissionDenied;   // INADEQUATE_SECURITY
    default: return Code::kUnknown;       // STREAM_CLOSED, FRAME_SIZE_ERROR, others
  }
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the sign. "%41" gives 4 * 16 + 1 = 65, the letter A, while "100%"
    // and "%zz" are kept as they stand, so bad escapes do not lose the text.
    if (text[i] == '%' && i + 3 <= text.size()) {
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Two here and one from the loop step over the whole escape.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Text for error messages: 404 gives "404 Not Found", and a code without a listed reason gives its
// digits alone.
std::string http_status_text(int http_status) {
  std::string_view reason;
  switch (http_status) {
    case 200: reason = "OK"; break;
    case 204: reason = "No Content"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  std::string out = std::to_string(http_status);
  if (!reason.empty()) out.append(" ").append(reason);
  return out;
}

}  // namespace quolm::proto
