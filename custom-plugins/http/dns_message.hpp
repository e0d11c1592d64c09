#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quolm::http {

// How long a negative answer (no such name, or no record of the type) may be kept: the
// smaller of the authority SOA record's own TTL and its MINIMUM field. nullopt when the
// message carries no SOA or is malformed. Reads a message from the network: every offset is
// bounds-checked.
std::optional<std::uint32_t> negative_answer_ttl(std::span<const std::uint8_t> message);

}  // namespace quolm::http
