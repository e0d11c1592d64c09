// Any bytes as the tunnel service's log file, read as the service-log command reads it: text that
// is not UTF-8 is refused with the one failure text; otherwise the newest non-blank lines come
// newest first, at most the limit, each a whole line of the file without its line break, and a
// smaller limit keeps the first of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "custom-plugins/http/utf8.hpp"
#include "src/utils/service_log.hpp"
#include "tests/support/fuzz_support.hpp"

using quolm::testing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto log_file = quolm::testing::fuzz_folder() / "service.log";
  quolm::testing::write_fuzz_file(log_file, data, size);

  const auto lines = quolm::utils::read_service_log(log_file);
  if (!quolm::http::is_valid_utf8(text)) {
    check(!lines && lines.error().message == "failed to read service log: stream did not contain valid UTF-8");
    return 0;
  }
  check(lines.has_value() && lines->size() <= quolm::utils::kServiceLogLineLimit);
  // Each line is found in the file at or before the end of the newer one, followed by its break.
  std::size_t end = text.size();
  for (const auto& line : *lines) {
    check(!line.empty() && line.find('\n') == std::string::npos && line.size() <= end);
    const std::size_t at = text.rfind(line, end - line.size());
    check(at != std::string_view::npos && (at == 0 || text[at - 1] == '\n'));
    const std::string_view after = text.substr(at + line.size());
    check(after.empty() || after.starts_with("\n") || after.starts_with("\r\n"));
    end = at;
  }
  const std::size_t limit = size % 5;
  const auto fewer = quolm::utils::newest_lines(text, limit);
  check(fewer.size() == std::min(limit, lines->size()));
  for (std::size_t i = 0; i < fewer.size(); ++i) check(fewer[i] == (*lines)[i]);
  return 0;
}
