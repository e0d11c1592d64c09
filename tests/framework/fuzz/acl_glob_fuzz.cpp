// A window or web-view label against a permission's glob: the matcher agrees with a plain
// dynamic-programming reading of '*' (any run, empty too) and '?' (exactly one character).
// The first byte says how long the pattern is; the rest is the label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"

namespace {

bool reference_match(std::string_view pattern, std::string_view text) {
  // row[j]: the pattern read so far matches text[0, j).
  std::vector<char> row(text.size() + 1, 0);
  row[0] = 1;
  for (const char p : pattern) {
    std::vector<char> next(text.size() + 1, 0);
    if (p == '*') {
      next[0] = row[0];
      for (std::size_t j = 1; j <= text.size(); ++j) next[j] = row[j] || next[j - 1];
    } else {
      for (std::size_t j = 1; j <= text.size(); ++j) next[j] = row[j - 1] && (p == '?' || p == text[j - 1]);
    }
    row = std::move(next);
  }
  return row[text.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = data[0] < rest.size() ? data[0] : rest.size();
  const std::string_view pattern = rest.substr(0, split);
  const std::string_view label = rest.substr(split);
  if (quolm::framework::glob_match(pattern, label) != reference_match(pattern, label)) std::abort();
  return 0;
}
