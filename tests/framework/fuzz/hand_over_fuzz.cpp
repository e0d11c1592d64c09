// Any bytes a later process sends over the single-instance socket: a launch request or nothing,
// and a request handed over again arrives unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/hand_over.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = quolm::shell::decode_hand_over(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  const auto again = quolm::shell::decode_hand_over(quolm::shell::encode_hand_over(*request));
  if (!again || again->args != request->args || again->cwd != request->cwd) std::abort();
  return 0;
}
