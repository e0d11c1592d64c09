#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "custom-plugins/http/url.hpp"
#include "framework/result.hpp"

namespace quolm::http {

// A MIME type record: type and subtype in lower case, parameters in first-seen order.
struct MimeType {
  std::string type;
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> parameters;

  // The MIME Sniffing standard's parser; nullopt when the text is no MIME type.
  static std::optional<MimeType> parse(std::string_view text);
  // The standard's serialization, quoting values that are not tokens.
  std::string serialize() const;
};

struct DataUrl {
  MimeType mime_type;
  std::vector<std::uint8_t> body;
};

// The Fetch standard's data: URL processor. Fails with "failed to process data url" when the
// URL has no comma (or is no data: URL) and "failed to decode data url into bytes" when a
// base64 body does not decode. Thread: any.
quolm::Result<DataUrl> process_data_url(const Url& url);

// Forgiving-base64 decode; nullopt when the text is not base64.
std::optional<std::vector<std::uint8_t>> forgiving_base64_decode(std::string_view text);

}  // namespace quolm::http
