#pragma once
// gRPC status: the result of every failed service call.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quolm::proto {

// Header name/value pairs as received, in order.
using Metadata = std::vector<std::pair<std::string, std::string>>;

enum class Code : std::uint8_t {
  kOk = 0,
  kCancelled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

std::string_view code_name(Code code);
// The code's text form.
std::string_view code_description(Code code);
// Codes outside 0..16 read as Unknown.
Code code_from_int(std::int64_t value);

struct Status {
  Code code = Code::kUnknown;
  std::string message;
  std::vector<std::uint8_t> details;  // from the service's details header; empty in every status the client makes
  Metadata metadata;

  Status() = default;
  Status(Code c, std::string msg, Metadata md = {}) : code(c), message(std::move(msg)), metadata(std::move(md)) {}

  // "status: {}, message: {}, details: {}, metadata: {}".
  std::string to_string() const;
};

}  // namespace quolm::proto
