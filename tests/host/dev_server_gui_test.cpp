#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/host/gui_harness.hpp"
#include "tests/support/loopback_ports.hpp"

namespace quolm::host {
namespace {

using testing::run_scenario;
using testing::ScenarioRun;

// A development server as the window meets it: plain HTTP on loopback, a page whose module
// script comes from the same server and reports through the bridge.
class PageServer {
 public:
  PageServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      ++requests_;
      const bool script = request.starts_with("GET /main.js ");
      const std::string body =
          script ? "const q = window.__QUOLM__;\n"
                   "q.invoke('echo', 'from the server').then((echo) =>\n"
                   "  q.invoke('done', { result: { origin: location.origin, echo } }));\n"
                 : "<!doctype html><html><head><script type=\"module\" src=\"/main.js\"></script></head>"
                   "<body>development</body></html>";
      const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                                (script ? "text/javascript" : "text/html") +
                                "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
      (void)::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(peer);
    }
  }

  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST(DevelopmentServer, GivenOneTheWindowLoadsItsPagesThereAsItsOwn) {
  PageServer server;
  ScenarioRun run("scenario=ready");
  run.configure_host = [&](HostOptions& options) { options.dev_url = server.origin(); };
  auto result = run_scenario(run);
  ASSERT_TRUE(result.finished);
  // "done" and "echo" are the application's own commands: admitted only from its own pages.
  EXPECT_EQ(result.result.value("origin", ""), server.origin());
  EXPECT_EQ(result.result.value("echo", ""), "from the server");
  EXPECT_GE(server.requests(), 2);
}

TEST(DevelopmentServer, WithoutOneTheEmbeddedFilesServeAndTheAddressIsNeverContacted) {
  // The manifest names a development server that listens; only the host option may send the
  // window there.
  const quolm::testing::IdleListener listener;
  ScenarioRun run("scenario=ready");
  run.configure_host = [&](HostOptions& options) {
    options.manifest.build.dev_url = "http://127.0.0.1:" + std::to_string(listener.port());
  };
  auto result = run_scenario(run);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.result.value("bridge", false), true);
  EXPECT_FALSE(listener.was_contacted());
}

}  // namespace
}  // namespace quolm::host
