#pragma once
// Protocol Buffers codec of the tunnel service's messages: encoders for the
// requests, decoders for the replies. Thread: any (no state).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "proto/messages.hpp"

namespace quolm::proto {

using Bytes = std::vector<std::uint8_t>;

// A reply that could not be read. `context` holds (message, field) pairs,
// innermost first; text() is the form callers show.
struct DecodeError {
  std::string description;
  std::vector<std::pair<std::string_view, std::string_view>> context;

  std::string text() const;
};

template <class T>
using Decoded = tl::expected<T, DecodeError>;

// Appends the message's bytes to `out`. Encoding cannot fail.
void encode(const Empty& msg, Bytes& out);
void encode(const Toggle& msg, Bytes& out);
void encode(const WireGuardConfiguration& msg, Bytes& out);
void encode(const OptionalConfigurationRequest& msg, Bytes& out);
void encode(const UpdateConfigPrivateKeyRequest& msg, Bytes& out);

// Decodes one whole message (no gRPC prefix). No partial record is returned.
template <class T>
Decoded<T> decode(std::span<const std::uint8_t> bytes);

template <>
Decoded<Response> decode<Response>(std::span<const std::uint8_t> bytes);
template <>
Decoded<TunnelStats> decode<TunnelStats>(std::span<const std::uint8_t> bytes);
template <>
Decoded<WireGuardInitialState> decode<WireGuardInitialState>(std::span<const std::uint8_t> bytes);
template <>
Decoded<WireGuardConfigurationResponse> decode<WireGuardConfigurationResponse>(
    std::span<const std::uint8_t> bytes);

// The same from a message the caller gives up: a long text field that ends the message takes the
// message's buffer instead of a copy of its bytes.
template <class T>
Decoded<T> decode_owned(std::string&& message);

}  // namespace quolm::proto
