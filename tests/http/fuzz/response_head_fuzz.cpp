// Any bytes as a response head, cut into lines where curl cuts them (after each LF): every
// field kept has a lower-case field name and a value without a line break, whatever the
// server sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "custom-plugins/http/prepare.hpp"
#include "custom-plugins/http/response_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quolm::http::ResponseHeadLines;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  ResponseHeadLines head;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    head.take(rest.substr(0, length));
    rest.remove_prefix(length);
    for (const auto& [name, value] : head.fields()) {
      if (!quolm::http::is_valid_header_name(name)) std::abort();
      for (const char c : name) {
        if (c >= 'A' && c <= 'Z') std::abort();
      }
      if (value.find('\n') != std::string::npos) std::abort();
    }
  }
  return 0;
}
