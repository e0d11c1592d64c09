/*
 * Builds the bridge's errors, each pairing a kind with the text the page will see, and finds the
 * first place where bytes stop being UTF-8. The scanner's result feeds text_decoding_error, which
 * picks between two wordings by the fault's length.
 */
#include "custom-plugins/http/bridge_error.hpp"

#include <fmt/format.h>

namespace quolm::http {

HttpBridgeError invalid_header_name() {
  return bridge_error(BridgeErrorKind::kInvalidHeaderName, "invalid HTTP header name");
}

HttpBridgeError invalid_header_value() {
  return bridge_error(BridgeErrorKind::kInvalidHeaderValue, "failed to parse header value");
}

HttpBridgeError url_not_allowed(std::string_view serialized_url) {
  return bridge_error(BridgeErrorKind::kUrlNotAllowed,
                      fmt::format("url not allowed on the configured scope: {}", serialized_url));
}

HttpBridgeError invalid_method() { return bridge_error(BridgeErrorKind::kInvalidMethod, "invalid HTTP method"); }

HttpBridgeError scheme_not_supported(std::string_view scheme) {
  return bridge_error(BridgeErrorKind::kSchemeNotSupported, fmt::format("scheme {} not supported", scheme));
}

HttpBridgeError canceled() { return bridge_error(BridgeErrorKind::kCanceled, "Request canceled"); }

// Only words the refusal; the size is not checked here. The "16 MiB" is plain text, so it has to
// change together with kMaxRequestBody.
HttpBridgeError body_too_large(std::size_t size) {
  return bridge_error(
      BridgeErrorKind::kBodyTooLarge,
      fmt::format("request body too large: {} bytes, the limit is {} bytes (16 MiB)", size, kMaxRequestBody));
}

HttpBridgeError data_url_failed() { return bridge_error(BridgeErrorKind::kDataUrl, "failed to process data url"); }

HttpBridgeError data_url_decoding_failed() {
  return bridge_error(BridgeErrorKind::kDataUrlDecoding, "failed to decode data url into bytes");
}

HttpBridgeError network_error(std::string text) { return bridge_error(BridgeErrorKind::kNetwork, std::move(text)); }

// Only the message survives: the framework's own code is replaced by kFramework.
HttpBridgeError framework_error(const quolm::Error& error) {
  return bridge_error(BridgeErrorKind::kFramework, error.message);
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const auto is_cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char first = at(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) width = 2;
    else if (first >= 0xE0 && first <= 0xEF) width = 3;
    else if (first >= 0xF0 && first <= 0xF4) width = 4;
    // No width means the byte cannot start a sequence: a stray continuation byte (0x80 to 0xBF),
    // 0xC0, 0xC1, or 0xF5 and above.
    if (width == 0) return Utf8Fault{i, 1};
    // The second byte's range depends on the first (no overlongs, surrogates or > U+10FFFF).
    if (i + 1 >= bytes.size()) return Utf8Fault{i, 0};
    const unsigned char second = at(i + 1);
    bool second_ok = is_cont(second);
    if (first == 0xE0) second_ok = second >= 0xA0 && second <= 0xBF;
    else if (first == 0xED) second_ok = second >= 0x80 && second <= 0x9F;
    else if (first == 0xF0) second_ok = second >= 0x90 && second <= 0xBF;
    else if (first == 0xF4) second_ok = second >= 0x80 && second <= 0x8F;
    if (!second_ok) return Utf8Fault{i, 1};
    // Bytes 0 and 1 have passed, so k is also the number of good bytes before the fault. E2 82 41
    // gives index 0, length 2; E2 41 already failed above with length 1; E2 82 at the end of the
    // input gives length 0.
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= bytes.size()) return Utf8Fault{i, 0};
      if (!is_cont(at(i + k))) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

HttpBridgeError text_decoding_error(const Utf8Fault& fault) {
  // Zero is free to mark a cut-off sequence because a real fault has a length of 1 to 3.
  if (fault.length == 0) {
    return bridge_error(BridgeErrorKind::kTextDecoding,
                        fmt::format("incomplete utf-8 byte sequence from index {}", fault.index));
  }
  return bridge_error(BridgeErrorKind::kTextDecoding,
                      fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault.length, fault.index));
}

}  // namespace quolm::http
