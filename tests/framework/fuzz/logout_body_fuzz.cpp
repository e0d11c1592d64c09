// Any response body with any Content-Type, as the sign-out turns it into a log excerpt: valid
// UTF-8 of at most the asked number of scalar values, and a UTF-8 body without a byte-order mark
// or charset comes out as its own first characters. The first byte is the limit; the
// Content-Type runs to the first line feed, the body is the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "custom-plugins/http/utf8.hpp"
#include "src/ipc/logout/body_text.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using quolm::testing::check;

std::size_t scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) check(quolm::http::decode_utf8(text, i).has_value());
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto newline = rest.find('\n');
  const std::string_view content_type = rest.substr(0, newline);
  const std::string_view body = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

  (void)quolm::ipc::logout::encoding_for_label(content_type);
  const std::string excerpt = quolm::ipc::logout::body_excerpt(body, content_type, limit);
  check(quolm::http::is_valid_utf8(excerpt) && scalar_values(excerpt) <= limit);

  if (!quolm::ipc::logout::charset_of(content_type) && quolm::http::is_valid_utf8(body) &&
      !body.starts_with("\xEF\xBB\xBF") && !body.starts_with("\xFE\xFF") && !body.starts_with("\xFF\xFE")) {
    check(body.starts_with(excerpt) && (excerpt.size() == body.size() || scalar_values(excerpt) == limit));
  }
  return 0;
}
