#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// The failure values of the bridge's commands. The page sees only the text.
namespace quolm::http {

enum class BridgeErrorKind {
  kNetwork = 600,       // the HTTP client failed (proxy, build, send, redirect, body)
  kResponseBuilding,    // a data: URL's response could not be built
  kInvalidHeaderName,   // "invalid HTTP header name"
  kInvalidHeaderValue,  // "failed to parse header value"
  kUrlNotAllowed,       // the scope refused an http(s) URL
  kInvalidMethod,       // "invalid HTTP method"
  kSchemeNotSupported,  // neither http, https nor data
  kCanceled,            // "Request canceled"
  kDataUrl,             // "failed to process data url"
  kDataUrlDecoding,     // "failed to decode data url into bytes"
  kFramework,           // a resource-table lookup failed; the framework's own text
  kTextDecoding,        // a response header value is not UTF-8
  kBodyTooLarge,        // the request body is over kMaxRequestBody
};

// The largest request body the bridge sends: 16 MiB.
inline constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;

// The bridge's error: a kind and its display text.
using HttpBridgeError = quolm::Error;

inline HttpBridgeError bridge_error(BridgeErrorKind kind, std::string text) {
  return quolm::Error{static_cast<int>(kind), std::move(text)};
}

inline tl::unexpected<HttpBridgeError> bridge_fail(BridgeErrorKind kind, std::string text) {
  return tl::unexpected(bridge_error(kind, std::move(text)));
}

HttpBridgeError invalid_header_name();
HttpBridgeError invalid_header_value();
HttpBridgeError url_not_allowed(std::string_view serialized_url);
HttpBridgeError invalid_method();
HttpBridgeError scheme_not_supported(std::string_view scheme);
HttpBridgeError canceled();
HttpBridgeError body_too_large(std::size_t size);
HttpBridgeError data_url_failed();
HttpBridgeError data_url_decoding_failed();
HttpBridgeError network_error(std::string text);
// A framework failure (resource table) passed through with its own text.
HttpBridgeError framework_error(const quolm::Error& error);

// Where a byte sequence stops being UTF-8, as the text-decoding kind words it; nothing when
// `bytes` is valid UTF-8.
struct Utf8Fault {
  std::size_t index = 0;        // byte offset of the bad sequence
  std::size_t length = 0;       // bytes of the bad sequence; 0 when the input ended inside it
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);
HttpBridgeError text_decoding_error(const Utf8Fault& fault);

}  // namespace quolm::http
