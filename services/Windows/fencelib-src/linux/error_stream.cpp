// The error line on Linux: stderr carries bytes, and our texts are plain ASCII.
#include "../kill_switch.hpp"

#include <cstdio>

namespace quolm::fencelib {

void write_error_stream(const WCHAR* line) {
  char bytes[160];
  std::size_t n = 0;
  for (; line[n] != 0 && n + 1 < sizeof bytes; ++n) {
    bytes[n] = line[n] < 0x80 ? static_cast<char>(line[n]) : '?';
  }
  bytes[n] = '\0';
  std::fputs(bytes, stderr);
  std::fflush(stderr);
}

}  // namespace quolm::fencelib
