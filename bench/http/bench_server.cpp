// The HTTPS server of the bridge benchmark: GET /big answers 1 MiB, GET /small answers "ok", each
// on a connection of its own ("Connection: close") with a full TLS handshake (no session
// resumption for anyone). One thread per connection from a pool sized for the benchmark's
// largest number in flight, so that the server is not what limits the clients.
//   http_bench_server CERT KEY   says "READY 127.0.0.1:PORT" once it listens; ends on SIGTERM
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBig = 1024 * 1024;
constexpr int kWorkers = 96;

class Queue {
 public:
  void push(int fd) {
    {
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
    }
    cv_.notify_one();
  }
  int pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !fds_.empty(); });
    const int fd = fds_.front();
    fds_.pop_front();
    return fd;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<int> fds_;
};

bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void serve_one(SSL_CTX* ctx, int fd, const std::string& big) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const bool is_big = request.starts_with("GET /big ");
    const bool is_small = request.starts_with("GET /small ");
    std::string_view body = is_big ? std::string_view(big) : std::string_view("ok");
    const std::string head = (is_big || is_small ? std::string("HTTP/1.1 200 OK\r\n") : "HTTP/1.1 404 Not Found\r\n") +
                             "Content-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(is_big || is_small ? body.size() : 0) + "\r\nConnection: close\r\n\r\n";
    if (write_all(ssl, head) && (is_big || is_small)) (void)write_all(ssl, body);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_bench_server CERT KEY\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, argv[1]) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, argv[2], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  // Every connection pays a full handshake, whoever the client.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 512) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("http_bench_server");
    return 1;
  }
  const std::string big(kBig, 'x');
  Queue queue;
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      for (;;) serve_one(ctx, queue.pop(), big);
    });
  }
  std::printf("READY 127.0.0.1:%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    queue.push(fd);
  }
}
