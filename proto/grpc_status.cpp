/*
 * Gives status codes their names and descriptions and renders a whole Status as one line of text.
 * Both lookups index kCodes by the numeric code, so a number from outside has to pass through
 * code_from_int before it becomes a Code. to_string joins the name with the message, detail bytes
 * and metadata, and quotes text through append_quoted so that control characters cannot break the
 * line.
 */
#include "proto/grpc_status.hpp"

#include <array>
#include <cstdio>

namespace quolm::proto {
namespace {

struct CodeText {
  std::string_view name;
  std::string_view description;
};

// Indexed by the value of Code, so the order and the 17 entries must match the enum: entry 5 is
// NotFound.
constexpr std::array<CodeText, 17> kCodes = {{
    {"Ok", "The operation completed successfully"},
    {"Cancelled", "The operation was cancelled"},
    {"Unknown", "Unknown error"},
    {"InvalidArgument", "Client specified an invalid argument"},
    {"DeadlineExceeded", "Deadline expired before operation could complete"},
    {"NotFound", "Some requested entity was not found"},
    {"AlreadyExists", "Some entity that we attempted to create already exists"},
    {"PermissionDenied", "The caller does not have permission to execute the specified operation"},
    {"ResourceExhausted", "Some resource has been exhausted"},
    {"FailedPrecondition", "The system is not in a state required for the operation's execution"},
    {"Aborted", "The operation was aborted"},
    {"OutOfRange", "Operation was attempted past the valid range"},
    {"Unimplemented", "Operation is not implemented or not supported"},
    {"Internal", "Internal error"},
    {"Unavailable", "The service is currently unavailable"},
    {"DataLoss", "Unrecoverable data loss or corruption"},
    {"Unauthenticated", "The request does not have valid authentication credentials"},
}};

// A quoted literal with quotes, backslashes and non-printable bytes escaped.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  // Unsigned, so that bytes from 0x80 up pass through unchanged instead of comparing as negative
  // and being escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string_view code_name(Code code) { return kCodes[static_cast<std::size_t>(code)].name; }

std::string_view code_description(Code code) { return kCodes[static_cast<std::size_t>(code)].description; }

Code code_from_int(std::int64_t value) {
  // Checked before the cast narrows to eight bits; otherwise 256 would turn into 0 and read as Ok.
  if (value < 0 || value > 16) return Code::kUnknown;
  return static_cast<Code>(value);
}

std::string Status::to_string() const {
  std::string out = "status: ";
  out += code_name(code);
  out += ", message: ";
  append_quoted(out, message);
  out += ", details: [";
  for (std::size_t i = 0; i < details.size(); ++i) {
    if (i) out += ", ";
    // Details print as decimal bytes, so the bytes 8 and 5 give [8, 5].
    out += std::to_string(details[i]);
  }
  out += "], metadata: {";
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    if (i) out += ", ";
    append_quoted(out, metadata[i].first);
    out += ": ";
    append_quoted(out, metadata[i].second);
  }
  out += '}';
  return out;
}

}  // namespace quolm::proto
