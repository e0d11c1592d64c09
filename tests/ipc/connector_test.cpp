/*
 * Checks how opening the service pipe deals with a missing, a busy and a freed Unix socket. The
 * fixture points the connector at a socket path in a temporary directory through environment
 * variables, and a helper occupies that path with a listener whose queue is full. Each test
 * expects an error, and its text tells how far the attempt got.
 */
#include "src/ipc/connector.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>

#include "tests/proto/client_support.hpp"

namespace quolm::ipc {
namespace {

using namespace std::chrono_literals;

// A listening socket whose backlog is full: connects answer EAGAIN.
class FullBacklog {
 public:
  explicit FullBacklog(const std::string& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 0) != 0) {
      throw std::runtime_error("listen failed");
    }
    // The kernel decides how many connections fit a backlog of 0, so sockets connect until one is
    // refused. They are non-blocking because a blocking connect would wait for room.
    for (int i = 0; i < 64; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        break;
      }
      fillers_.push_back(fd);
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  // Takes the queued connections, making room.
  void drain() {
    // One accept per queued filler, as a further one could block.
    for (std::size_t i = 0; i < fillers_.size(); ++i) accepted_.push_back(::accept(listener_, nullptr, nullptr));
  }

 private:
  int listener_ = -1;
  std::vector<int> fillers_, accepted_;
};

class Connector : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUOLM_TEST_SERVICE_SOCKET", socket.c_str(), 1);
    ::setenv("QUOLM_TEST_SERVICE_REGISTRY", (dir / "no-registry").c_str(), 1);
  }
  // Declared before socket, whose initial value is built from it.
  testing::TempDir dir;
  std::string socket = (dir / "service.sock").string();
  testing::Runtime rt;
};

TEST_F(Connector, MissingPipeFailsAtOnce) {
  auto result = rt.run(open_service_pipe());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

TEST_F(Connector, BusyPipeIsRetriedUntilFree) {
  FullBacklog backlog(socket);
  auto attempt = asio::co_spawn(rt.executor(), open_service_pipe({10ms, 10s}), asio::use_future);
  // Still pending after 150 ms, so the busy answer did not end the attempt.
  EXPECT_EQ(attempt.wait_for(150ms), std::future_status::timeout);
  backlog.drain();
  auto result = attempt.get();
  ASSERT_FALSE(result);
  // Past the busy wait: the pipe opened and went to the server check.
  EXPECT_EQ(result.error(), "untrusted pipe server: OpenSCManager failed");
}

TEST_F(Connector, BusyWaitIsCapped) {
  FullBacklog backlog(socket);
  // With the cap at 100 ms the attempt ends while the queue is still full, and the caller gets the
  // connect's own EAGAIN text.
  auto result = rt.run(open_service_pipe({10ms, 100ms}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Resource temporarily unavailable (os error 11)");
}

}  // namespace
}  // namespace quolm::ipc
