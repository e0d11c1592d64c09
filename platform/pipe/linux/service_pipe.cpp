/*
 * Makes one non-blocking attempt to connect to a Unix socket and wraps the connected descriptor in
 * an Asio stream whose coroutines return errors as values. A failed system call leaves the open
 * function as a PipeOpenError built from its errno, with EAGAIN marked as busy. That function owns
 * the descriptor until the stream object is built; afterwards the object does.
 */
#include "platform/pipe/service_pipe.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/os_error/os_error.hpp"

namespace quolm::platform {
namespace {

// Makes co_await yield the error and byte count as a pair instead of throwing, so end of stream
// also arrives in IoResult.error.
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);

PipeOpenError os_error(int code) { return PipeOpenError{code == EAGAIN, code, errno_text(code)}; }

class UnixPipe final : public ServicePipe {
 public:
  UnixPipe(asio::any_io_executor executor, int fd) : socket_(executor) {
    // This overload of assign throws on failure; the descriptor then still belongs to
    // open_pipe_once, which closes it.
    socket_.assign(asio::local::stream_protocol(), fd);
  }

  asio::awaitable<IoResult> read_some(std::span<std::uint8_t> buffer) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kAwait);
    co_return IoResult{ec, n};
  }

  asio::awaitable<IoResult> write_all(std::span<const std::uint8_t> buffer) override {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(buffer.data(), buffer.size()), kAwait);
    co_return IoResult{ec, n};
  }

  void close() override {
    std::error_code ignored;
    socket_.close(ignored);
  }

  std::optional<std::uint32_t> server_process_id() const override {
    ucred cred{};
    socklen_t len = sizeof cred;
    // Asio's native_handle() is not const, hence the cast; the socket is only queried.
    auto* self = const_cast<UnixPipe*>(this);
    if (::getsockopt(self->socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(cred.pid);
  }

 private:
  asio::local::stream_protocol::socket socket_;
};

}  // namespace

tl::expected<std::unique_ptr<ServicePipe>, PipeOpenError> open_pipe_once(asio::any_io_executor executor,
                                                                         const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A name as long as sun_path is refused too, which keeps one zero byte of addr behind the copied
  // name as its terminator.
  if (name.size() >= sizeof addr.sun_path) return tl::unexpected(os_error(ENAMETOOLONG));
  std::memcpy(addr.sun_path, name.data(), name.size());

  // Our own non-blocking connect: a full backlog answers EAGAIN at once
  // (busy), where a library connect would report success and fail later.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(os_error(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved first, because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    return tl::unexpected(os_error(code));
  }
  try {
    return std::make_unique<UnixPipe>(std::move(executor), fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

PipeOpenError pipe_busy_error() { return os_error(EAGAIN); }

}  // namespace quolm::platform
