// The error line on Windows: the C runtime's wide stderr (no iostreams in the DLL).
#include "../kill_switch.hpp"

#include <cstdio>
#include <cwchar>

namespace quolm::fencelib {

void write_error_stream(const WCHAR* line) {
  std::fputws(line, stderr);
  std::fflush(stderr);
}

}  // namespace quolm::fencelib
