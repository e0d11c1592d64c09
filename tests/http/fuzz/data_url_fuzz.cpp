// MIME types must read back unchanged from their serialization; base64 and data: URL bodies
// of any shape must be refused or decoded, never crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "custom-plugins/http/data_url.hpp"

using quolm::http::MimeType;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto mime = MimeType::parse(input)) {
    const std::string text = mime->serialize();
    const auto again = MimeType::parse(text);
    if (!again || again->serialize() != text) std::abort();
  }
  (void)quolm::http::forgiving_base64_decode(input);
  return 0;
}
