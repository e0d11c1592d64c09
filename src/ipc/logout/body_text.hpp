#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Turning a response body into text for a log line, as a web client would decode it.
namespace quolm::ipc::logout {

// The canonical encoding name for a label ("latin1" -> "windows-1252"), or none.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The "charset" parameter of a Content-Type value, or none.
std::optional<std::string> charset_of(std::string_view content_type);

// Decodes `body` with the Content-Type's charset (UTF-8 when absent or unknown; a byte-order
// mark wins and is dropped; malformed input becomes U+FFFD) and keeps the first `max_chars`
// Unicode scalar values, as UTF-8.
std::string body_excerpt(std::string_view body, std::string_view content_type, std::size_t max_chars = 300);

}  // namespace quolm::ipc::logout
