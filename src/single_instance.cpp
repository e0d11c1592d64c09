/*
 * Lets one process per user act as the primary and passes later launches to it over a Unix socket.
 * A file lock decides the role: the holder replaces the socket and serves it on a thread, while
 * the loser connects, sends its launch request and waits for a one-byte answer. The plugin runs
 * this during initialization, then either keeps the guard and posts incoming requests to the main
 * thread, or ends the process. All waiting by the loser is bounded by one deadline.
 */
#include "src/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "framework/log.hpp"
#include "platform/os_error/os_error.hpp"

namespace quolm::shell {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = kSingleInstanceTarget;
// 1,048,576 bytes; a longer request is dropped by read_request.
constexpr std::size_t kMaxRequestBytes = 1 << 20;
constexpr auto kRetryPause = std::chrono::milliseconds(50);

using platform::errno_text;
using platform::UniqueFd;

Result<sockaddr_un> socket_address(const std::filesystem::path& file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = file.string();
  // The terminating null must fit too. On Linux sun_path has 108 bytes, so a path of 107
  // characters is accepted and one of 108 is refused rather than cut short.
  if (text.size() >= sizeof(address.sun_path)) {
    return fail(SingleInstanceCode::kSocket, fmt::format("socket path too long: {}", text));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The kernel supplies the peer's credentials, so the peer cannot state them itself. A failed query
// counts as a different user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t size = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == ::geteuid();
}

// Waits for `events` on `fd` until `deadline`. False on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Recomputed on every round, so signals that interrupt poll do not extend the wait. Less than
    // one millisecond left rounds down to 0 and counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    // An error or hang-up reported without the requested event also gives false.
    return n > 0 && (p.revents & events) != 0;
  }
}

// A private folder of this user: made 0700 when missing, its mode tightened when ours.
Result<void> private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(SingleInstanceCode::kFolder, fmt::format("cannot create {}: {}", folder.string(), errno_text(errno)));
  }
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link fails the folder test below even when it
  // points to a folder.
  if (::lstat(folder.c_str(), &st) != 0) {
    return fail(SingleInstanceCode::kFolder, fmt::format("cannot inspect {}: {}", folder.string(), errno_text(errno)));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail(SingleInstanceCode::kFolder, fmt::format("{} is not a folder of this user", folder.string()));
  }
  // Any group or other bit triggers the change: 0755 & 077 is 055, so the mode is reset, while
  // 0700 gives 0 and is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(SingleInstanceCode::kFolder, fmt::format("cannot restrict {}: {}", folder.string(), errno_text(errno)));
  }
  return {};
}

// The second process's side. Every failure ends the hand-over quietly: the caller exits 0 anyway.
void hand_over(const sockaddr_un& address, const LaunchRequest& self, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  UniqueFd fd;
  // The primary may hold the lock a moment before it listens: retry until the limit.
  for (;;) {
    // Each attempt gets a new socket. It is non-blocking so that connecting and sending can be
    // held to the deadline.
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
    const int error = errno;
    if (error == EINPROGRESS) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return;
      break;
    }
    // These errors can pass: the queue of waiting connections is full, the socket file does not
    // exist yet, or nobody listens on it yet. Any other error ends the attempt.
    if (error != EAGAIN && error != ENOENT && error != ECONNREFUSED) return;
    fd.reset();
    // Stops when the pause alone would use up the remaining time.
    if (Clock::now() + kRetryPause >= deadline) return;
    std::this_thread::sleep_for(kRetryPause);
  }
  // Checked before sending, since the message carries this launch's arguments and working
  // directory.
  if (!same_user(fd.get())) {
    QUOLM_WARN(kTarget, "single instance: the socket's owner is another user; nothing handed over");
    return;
  }
  const std::string message = encode_hand_over(self);
  std::size_t sent = 0;
  while (sent < message.size()) {
    // send may take only part of the message, so the loop goes on from what was sent. MSG_NOSIGNAL
    // turns a closed peer into an error instead of a SIGPIPE that would kill the process.
    const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return;
    } else {
      return;
    }
  }
  ::shutdown(fd.get(), SHUT_WR);
  // The primary answers once it has taken the request.
  if (!wait_for(fd.get(), POLLIN, deadline)) return;
  // The byte's value is not examined; a peer that closes without answering ends the wait as well.
  char ack = 0;
  (void)::recv(fd.get(), &ack, 1, 0);
}

std::optional<LaunchRequest> read_request(int fd) {
  // Whole seconds only: 10,000 ms gives 10. A limit under 1000 ms would give 0, which the socket
  // option takes as no time-out at all.
  timeval timeout{static_cast<time_t>(kHandOverLimit.count() / 1000), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    // End of stream marks the end of the request; the sender causes it by shutting down its
    // writing side.
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    // A receive time-out also lands here, and the partial text is discarded.
    if (n < 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxRequestBytes) return std::nullopt;
  }
  return decode_hand_over(text);
}

}  // namespace

struct InstanceGuard::Server {
  std::thread thread;
};

std::filesystem::path single_instance_folder(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to /tmp, where the user id keeps users apart:
  // "app" for user 1000 gives /tmp/app-1000.
  if (runtime && *runtime && std::filesystem::path(runtime).is_absolute()) {
    return std::filesystem::path(runtime) / std::string(identifier);
  }
  return std::filesystem::path("/tmp") / fmt::format("{}-{}", identifier, ::geteuid());
}

Result<InstanceClaim> acquire_instance(const std::filesystem::path& folder, const LaunchRequest& self,
                                       std::chrono::milliseconds limit) {
  if (auto made = private_folder(folder); !made) return tl::unexpected(made.error());
  const auto socket_file = folder / "instance.sock";
  auto address = socket_address(socket_file);
  if (!address) return tl::unexpected(address.error());

  const auto lock_file = folder / "instance.lock";
  // Close-on-exec matters for the lock: a child process that inherited the descriptor would keep
  // it held after this process ended. The lock file is never deleted, so all launches contend for
  // the same file.
  UniqueFd lock(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    return fail(SingleInstanceCode::kSocket, fmt::format("cannot open {}: {}", lock_file.string(), errno_text(errno)));
  }
  // Does not wait: EWOULDBLOCK means that another process holds the lock, and other errors are
  // real failures.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      return fail(SingleInstanceCode::kSocket,
                  fmt::format("cannot lock {}: {}", lock_file.string(), errno_text(errno)));
    }
    hand_over(*address, self, limit);
    return InstanceClaim{InstanceRole::kHandedOver, nullptr};
  }

  // The lock is ours: whatever socket is left belongs to an instance that is gone.
  ::unlink(socket_file.c_str());
  // Left blocking, unlike the sender's socket, because the serving thread is meant to sleep in
  // accept.
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return fail(SingleInstanceCode::kSocket, fmt::format("socket: {}", errno_text(errno)));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return fail(SingleInstanceCode::kSocket,
                fmt::format("cannot listen on {}: {}", socket_file.string(), errno_text(errno)));
  }
  ::chmod(socket_file.c_str(), 0600);
  return InstanceClaim{InstanceRole::kPrimary,
                       std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(lock), std::move(listener)))};
}

InstanceGuard::~InstanceGuard() {
  // Wakes the accept() of the serving thread; the socket and the lock close after it ended.
  ::shutdown(listener_.get(), SHUT_RDWR);
  // There is no thread when serve was never called. The guard must not be destroyed on the serving
  // thread, which would then wait for itself.
  if (server_ && server_->thread.joinable()) server_->thread.join();
}

// Call it once per guard: replacing server_ would destroy a std::thread that is still running,
// which terminates the program. The thread borrows the descriptor, and the guard keeps it open
// until the join.
void InstanceGuard::serve(std::function<void(LaunchRequest)> on_request) {
  server_ = std::make_shared<Server>();
  server_->thread = std::thread([fd = listener_.get(), on_request = std::move(on_request)] {
    for (;;) {
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // The destructor's shutdown makes accept fail, which ends the loop here.
        return;
      }
      // Closes the connection at the end of every round, including the early continues, so a
      // refused sender is not left waiting for its time-out. Clients are served one after another.
      const UniqueFd connection(client);
      if (!same_user(client)) {
        QUOLM_WARN(kTarget, "single instance: refused a hand-over from another user");
        continue;
      }
      auto request = read_request(client);
      if (!request) {
        QUOLM_WARN(kTarget, "single instance: unreadable hand-over ignored");
        continue;
      }
      // An exception leaving the thread would terminate the program. The answer is sent even after
      // a failed delivery.
      try {
        on_request(std::move(*request));
      } catch (...) {
        QUOLM_ERROR(kTarget, "single instance: the hand-over could not be delivered");
      }
      (void)::send(client, "1", 1, MSG_NOSIGNAL);
    }
  });
}

SingleInstancePlugin::SingleInstancePlugin(std::string identifier, LaunchRequest self, Callback on_second_instance)
    : identifier_(std::move(identifier)), self_(std::move(self)), callback_(std::move(on_second_instance)) {}

Result<void> SingleInstancePlugin::initialize(framework::App& app) {
  // May block for up to the default limit of 10 seconds when another instance holds the lock.
  auto claim = acquire_instance(single_instance_folder(identifier_), self_);
  if (!claim) {
    // Better a second window than no program at all.
    QUOLM_ERROR(kTarget, "single instance: {}; running without the guard", claim.error().message);
    // Reports success on purpose, so the application goes on starting; guard_ stays null.
    return {};
  }
  // Leaves without running destructors or exit handlers of the partly built application.
  if (claim->role == InstanceRole::kHandedOver) std::_Exit(0);
  guard_ = std::move(claim->guard);
  guard_->serve([main = app.main_ptr(), callback = callback_](LaunchRequest request) {
    // The serving thread only queues the call, so the sender's answer does not wait for the
    // callback to finish. The lambda is mutable so that the request's fields can be moved out.
    main->post([callback, request = std::move(request)]() mutable {
      if (callback) callback(std::move(request.args), std::move(request.cwd));
    });
  });
  return {};
}

}  // namespace quolm::shell
