#pragma once
// A connected byte stream (the service pipe, or a test's socket), driven by
// Asio coroutines. Implementations carry the OS handle; this interface does not.

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include <asio/awaitable.hpp>

namespace quolm::platform {

struct IoResult {
  std::error_code error;
  std::size_t bytes = 0;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads what is available (at least one byte, or an error; end of stream is
  // asio::error::eof).
  virtual asio::awaitable<IoResult> read_some(std::span<std::uint8_t> buffer) = 0;
  // Writes the whole buffer, or fails.
  virtual asio::awaitable<IoResult> write_all(std::span<const std::uint8_t> buffer) = 0;
  // Cancels pending operations and closes the handle. Idempotent.
  virtual void close() = 0;
};

}  // namespace quolm::platform
