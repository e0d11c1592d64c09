// Any bytes given to the reply decoders give a record or a decode error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quolm::proto;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)decode<Response>(bytes);
  (void)decode<TunnelStats>(bytes);
  (void)decode<WireGuardInitialState>(bytes);
  auto config = decode<WireGuardConfigurationResponse>(bytes);
  if (!config) (void)config.error().text();
  return 0;
}
