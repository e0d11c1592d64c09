#pragma once

namespace quolm::http {

// Failure codes of this library's Result values; the texts live with each module.
enum class HttpUrlErrc : int {
  kScopeEntryShape = 1,  // a scope value that is neither a pattern text nor {"url": text}
  kInvalidPattern,       // a scope pattern that does not compile
  kDataUrl,              // a data: URL that the processor refuses
  kDataUrlDecoding,      // a data: URL body that is not valid base64
  kNameNotFound,         // the name server says the name has no address (NXDOMAIN or NODATA)
  kNameServerFailure,    // no usable answer: time-outs, server failures, refused queries
  kInvalidName,          // a host that cannot be a DNS name
  kTimedOut,             // the caller's deadline passed before an answer
  kCancelled,            // the caller cancelled the lookup
};

}  // namespace quolm::http
