#pragma once
// The client end of the tunnel service's pipe: a Unix socket on Linux, a
// named pipe on Windows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "platform/pipe/byte_stream.hpp"

namespace quolm::platform {

class ServicePipe : public ByteStream {
 public:
  // The process id of the pipe's server; nullopt when it cannot be read.
  virtual std::optional<std::uint32_t> server_process_id() const = 0;
};

struct PipeOpenError {
  bool busy = false;  // every instance taken (Windows 231, EAGAIN on Linux): try again later
  int code = 0;       // the OS error number
  std::string text;
};

// One attempt to open the pipe; never waits.
tl::expected<std::unique_ptr<ServicePipe>, PipeOpenError> open_pipe_once(asio::any_io_executor executor,
                                                                         const std::string& name);

// The OS text for the busy error, for a caller that gives up waiting.
PipeOpenError pipe_busy_error();

}  // namespace quolm::platform
