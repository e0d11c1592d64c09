/*
 * Opens a named pipe once and wraps its handle in an Asio stream whose coroutines return errors as
 * values. A failed open becomes a PipeOpenError holding the Windows code and its text, with
 * ERROR_PIPE_BUSY marked as busy so that the caller can try again. The open function owns the
 * handle until the stream object is built; afterwards the object does.
 */
#include "platform/pipe/service_pipe.hpp"

#include <windows.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/stream_handle.hpp>
#include <asio/write.hpp>

#include "platform/pipe/windows/win_text.hpp"

namespace quolm::platform {
namespace {

// With this token a broken pipe or end of stream comes back in IoResult.error rather than as an
// exception.
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);

PipeOpenError os_error(DWORD code) {
  return PipeOpenError{code == ERROR_PIPE_BUSY, static_cast<int>(code), win_error_text(code)};
}

class NamedPipe final : public ServicePipe {
 public:
  NamedPipe(asio::any_io_executor executor, HANDLE handle) : pipe_(executor, handle) {}

  asio::awaitable<IoResult> read_some(std::span<std::uint8_t> buffer) override {
    auto [ec, n] = co_await pipe_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kAwait);
    co_return IoResult{ec, n};
  }

  asio::awaitable<IoResult> write_all(std::span<const std::uint8_t> buffer) override {
    auto [ec, n] = co_await asio::async_write(pipe_, asio::buffer(buffer.data(), buffer.size()), kAwait);
    co_return IoResult{ec, n};
  }

  void close() override {
    std::error_code ignored;
    pipe_.close(ignored);
  }

  std::optional<std::uint32_t> server_process_id() const override {
    ULONG pid = 0;
    // The cast is needed because Asio's native_handle() is not const; the call only reads the
    // pipe's server id.
    auto* self = const_cast<NamedPipe*>(this);
    if (!GetNamedPipeServerProcessId(self->pipe_.native_handle(), &pid) || pid == 0) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
  }

 private:
  asio::windows::stream_handle pipe_;
};

}  // namespace

tl::expected<std::unique_ptr<ServicePipe>, PipeOpenError> open_pipe_once(asio::any_io_executor executor,
                                                                         const std::string& name) {
  // The wide string must outlive the CreateFileW call, which takes a pointer into it. The handle
  // is opened overlapped because Asio's stream_handle works through an I/O completion port.
  const std::wstring wide = utf8_to_wide(name);
  // The server may identify the client but never impersonate it.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return tl::unexpected(os_error(GetLastError()));
  try {
    return std::make_unique<NamedPipe>(std::move(executor), handle);
  } catch (...) {
    // Reached when the allocation or the registration with Asio throws, before any NamedPipe owns
    // the handle.
    CloseHandle(handle);
    throw;
  }
}

PipeOpenError pipe_busy_error() { return os_error(ERROR_PIPE_BUSY); }

}  // namespace quolm::platform
