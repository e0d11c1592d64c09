/*
 * Starts helper programs for tests, talks to them over pipes and makes sure they are ended and
 * reaped. start() spawns the child, keeps the write end of its input and the read end of its
 * output, and normally waits for a READY line, whose rest becomes detail_ and feeds port(). say()
 * and next_line() then exchange lines until wait_exit(), stop() or kill() ends the child. A pid_
 * or descriptor of -1 means there is none, which lets the ending calls be repeated. run_to_end()
 * and run_command() serve programs that simply run and finish.
 */
#include "tests/support/fixture_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace quolm::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Owns a posix_spawn_file_actions_t for one spawn.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The pointers lead into the strings of `texts`, so these must outlive the spawn call and stay
// unchanged. The closing null pointer marks the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Spawns `argv` with the given file actions; throws when it cannot start.
pid_t spawn(std::vector<std::string> argv, const std::optional<std::vector<std::string>>& env, FileActions& actions) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  auto args = c_strings(argv);
  std::vector<std::string> env_copy = env ? *env : std::vector<std::string>{};
  auto envp = c_strings(env_copy);
  pid_t pid = -1;
  // No `env` means the child inherits this process's environment; an empty list that is present
  // gives it an empty environment.
  char* const* environment = env ? envp.data() : environ;
  // A name without a slash is searched for in PATH; one with a slash is used as a path.
  const bool bare = argv[0].find('/') == std::string::npos;
  const int rc = bare ? ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environment)
                      : ::posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), environment);
  if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
  return pid;
}

// Follows the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Looks every 5 ms. True means the child has been reaped and its pid may be reused by the system,
// so the caller must forget it.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  do {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    ::usleep(5000);
  } while (Clock::now() < until);
  return ::waitpid(pid, nullptr, WNOHANG) == pid;
}

}  // namespace

FixtureProcess::~FixtureProcess() { stop(); }

std::string FixtureProcess::start(const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
  Launch launch;
  launch.argv = argv;
  launch.deadline = deadline;
  return start(launch);
}

std::string FixtureProcess::start(const Launch& launch) {
  // An object runs one child at a time; an earlier one is ended first.
  stop();
  int in[2], out[2];
  // Close-on-exec keeps the raw pipe ends out of the child, while the copies made by dup2 stay
  // open there. Otherwise the child would hold a write end of its own input and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), in[0], STDIN_FILENO);
  if (launch.ready_line) {
    posix_spawn_file_actions_adddup2(actions.get(), out[1], STDOUT_FILENO);
  } else if (!launch.stdout_file.empty()) {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, launch.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (!launch.stderr_file.empty()) {
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, launch.stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  try {
    pid = spawn(launch.argv, launch.env, actions);
  } catch (...) {
    // Nothing has been stored in the members yet, so all four ends must be closed here.
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    throw;
  }
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends were closed just above; a read of zero bytes can therefore report that the
  // child's output has ended.
  pid_ = pid;
  input_ = in[1];
  output_ = out[0];
  buffer_.clear();
  detail_.clear();
  if (!launch.ready_line) return detail_;

  std::string seen;
  const auto until = Clock::now() + launch.deadline;
  while (Clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    std::string line = next_line(left);
    if (line == "READY" || line.starts_with("READY ")) {
      // "READY host:8053" gives "host:8053"; a plain "READY" gives an empty detail.
      detail_ = line.size() > 6 ? line.substr(6) : std::string();
      return detail_;
    }
    // An empty string may also be a blank line from the fixture, so it ends the wait only together
    // with closed output or a passed deadline.
    if (line.empty() && (output_ < 0 || Clock::now() >= until)) break;
    seen += line + "\n";
  }
  // The child is ended before the throw, so a fixture that never got ready does not keep running.
  stop();
  throw std::runtime_error("the fixture " + launch.argv.front() + " did not get ready; it said: " + seen);
}

std::uint16_t FixtureProcess::port() const {
  // Searches from the right, so colons inside the host part do no harm.
  const auto colon = detail_.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("no port in the ready line: " + detail_);
  return static_cast<std::uint16_t>(std::stoi(detail_.substr(colon + 1)));
}

void FixtureProcess::say(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  // A pipe may take only part of the text; the loop goes on with the rest and retries after an
  // interrupting signal.
  while (done < text.size()) {
    const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("could not write to the fixture");
    done += static_cast<std::size_t>(n);
  }
}

// Buffered lines come first, so a line already received is returned even with no time left. If a
// read brings "a\nb", the call returns "a" and keeps "b" until its newline arrives. An empty
// result stands for a blank line, a timeout or the end of output.
std::string FixtureProcess::next_line(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (true) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return "";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return "";
    pollfd p{output_, POLLIN, 0};
    // Waits at most 50 ms at a time, after which the deadline is checked again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (ready < 0 && errno != EINTR) return "";
    if (ready <= 0) continue;
    char chunk[512];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(output_);  // its output ended: nothing more will come
      // The -1 lets start() and line_starting() tell the end of output from a timeout.
      output_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Lines that do not match are read and dropped, so later calls cannot find them.
std::string FixtureProcess::line_starting(std::string_view prefix, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    std::string line = next_line(left);
    if (line.starts_with(prefix)) return line;
    if (line.empty() && output_ < 0 && buffer_.empty()) break;
  }
  return "";
}

void FixtureProcess::send_signal(int number) const {
  // The check matters: kill() with pid -1 would signal every process this user may signal.
  if (pid_ > 0) ::kill(pid_, number);
}

// On a timeout the child keeps running and pid_ stays, so the call can be repeated. After an exit
// pid_ is cleared, so a later stop() cannot hit a reused pid.
std::optional<int> FixtureProcess::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto until = Clock::now() + limit;
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      close_pipes();
      return exit_code(status);
    }
    ::usleep(5000);
  } while (Clock::now() < until);
  return std::nullopt;
}

void FixtureProcess::stop() {
  if (input_ >= 0) ::close(input_);  // fixtures that read their input end with it
  input_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    // A suspended child acts on SIGTERM only once SIGCONT wakes it. After three seconds SIGKILL
    // follows, which cannot be ignored.
    if (!reaped_within(pid_, std::chrono::seconds(3))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  close_pipes();
}

// Ends the child without the chance to clean up that stop() gives, but still reaps it.
void FixtureProcess::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  close_pipes();
}

void FixtureProcess::close_pipes() {
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
  input_ = output_ = -1;
}

RunResult run_to_end(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& env) {
  std::vector<std::string> resolved = argv;
  // With a slash in the name, spawn() does not search PATH, so "ls" is always /usr/bin/ls.
  if (!resolved.empty() && resolved[0].find('/') == std::string::npos) resolved[0] = "/usr/bin/" + resolved[0];
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), out[1], STDOUT_FILENO);
  pid_t pid = -1;
  try {
    pid = spawn(resolved, env, actions);
  } catch (...) {
    ::close(out[0]);
    ::close(out[1]);
    throw;
  }
  ::close(out[1]);
  RunResult result;
  char chunk[4096];
  // The output is read to its end before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code(status);
  return result;
}

std::string run_command(const std::vector<std::string>& argv) {
  auto result = run_to_end(argv);
  if (result.exit_code != 0) throw std::runtime_error("command failed: " + argv.at(0));
  // The output is a member, not a local variable, so without the move it would be copied.
  return std::move(result.output);
}

std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> names;  // "NAME=" of each override
  for (const auto& o : overrides) {
    const auto equals = o.find('=');
    if (equals == std::string::npos || equals == 0) {
      throw std::invalid_argument("environment override is not NAME=value: \"" + o + "\"");
    }
    names.push_back(o.substr(0, equals + 1));
  }
  std::vector<std::string> out = overrides;
  // Inherited entries are kept unless an override has the same name. The "=" is part of the
  // comparison, so "PATH=" does not replace "PATHS=x".
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& name : names) {
      if (entry.starts_with(name)) replaced = true;
    }
    if (!replaced) out.emplace_back(entry);
  }
  return out;
}

}  // namespace quolm::testing
