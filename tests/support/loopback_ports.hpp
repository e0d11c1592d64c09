#pragma once
// Loopback ports for tests that need one a peer must not answer on. Header-only: it checks its
// own setup with gtest, which the library beside it (also built for benches) does not link.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quolm::testing {

namespace loopback_detail {

inline sockaddr_in any_loopback_port() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

inline int bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace loopback_detail

// A loopback port that was free a moment ago (bound, read, released): a server may take it, or,
// left alone, connecting to it is refused.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  auto addr = loopback_detail::any_loopback_port();
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int port = loopback_detail::bound_port(fd);
  ::close(fd);
  return port;
}

// A loopback port that refuses connections for as long as this lives: bound, never listening,
// so no fixture of a test running alongside can be handed the same port meanwhile.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    auto addr = loopback_detail::any_loopback_port();
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    port_ = loopback_detail::bound_port(fd_);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A loopback port with a listener that must never see a connection.
class IdleListener {
 public:
  IdleListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    auto addr = loopback_detail::any_loopback_port();
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    port_ = loopback_detail::bound_port(fd_);
  }
  ~IdleListener() { ::close(fd_); }
  IdleListener(const IdleListener&) = delete;
  IdleListener& operator=(const IdleListener&) = delete;
  int port() const { return port_; }
  bool was_contacted() const {
    const int peer = ::accept(fd_, nullptr, nullptr);
    if (peer >= 0) ::close(peer);
    return peer >= 0;
  }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace quolm::testing
