#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quolm::log {

enum class Level : int {
  kOff = 0,
  kError = 1,
  kWarn = 2,
  kInfo = 3,
  kDebug = 4,
  kTrace = 5,
};

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

// Where records go. Thread: any; implementations serialise themselves.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// The process has one log facility, like its one log file: set once at start-up,
// read by every thread. Records above `max_level` are dropped before formatting.
void set_sink(std::shared_ptr<Sink> sink, Level max_level);
void reset_sink();

namespace detail {
extern std::atomic<int> g_max_level;
}

inline bool enabled(Level level) noexcept {
  return static_cast<int>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// Thread: any.
void write(Level level, std::string_view target, std::string_view message);

// `text` with control characters written out, so that it cannot break a log line: CR and LF as
// \r and \n, every other C0 or C1 control character, DEL and the line and paragraph separators
// U+2028/U+2029 as \u{hex} (ESC is \u{1b}).
std::string escape_controls(std::string_view text);

// A record's target as the line carries it: escape_controls, and the layout's brackets as \u{5b}
// and \u{5d}, so that a target cannot close its field early.
std::string escape_target(std::string_view target);

// The one application log file: UTC time stamps, keep-one rotation at `max_bytes`.
// The folder is 0700 and the file 0600, set at every start and rotation whatever modes they had; a
// new file is created with its mode. One lock covers the size check and the write, so concurrent
// lines stay whole and the limit holds. A record that cannot be written whole (a full disk) leaves
// nothing of itself in the file, or where the part written cannot be cut off, ends with a line
// break so that the next record starts a line of its own.
// A log path that is not a regular file of its own (a FIFO, a link, a folder; also a linked
// folder) is neither followed nor waited on: the run goes on without a file log and says so in
// one line on standard error.
class FileSink final : public Sink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::uintmax_t kMaxBytes = 40000;

  explicit FileSink(std::filesystem::path file, std::uintmax_t max_bytes = kMaxBytes, Clock clock = {});
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(Level level, std::string_view target, std::string_view message) override;
  const std::filesystem::path& path() const { return file_; }

  // "[2025-01-31][08:05:09][INFO][target] message\n", one line whatever the target and message
  // hold (see escape_controls and escape_target).
  static std::string format_line(std::chrono::system_clock::time_point when, Level level,
                                 std::string_view target, std::string_view message);

 private:
  friend class FileSinkTestPeer;
  bool open_locked();
  // Ends a record that is in the file only in part; false when even that cannot be written.
  bool end_half_line_locked();

  std::filesystem::path file_;
  std::uintmax_t max_bytes_;
  Clock clock_;
  std::mutex mutex_;
  std::FILE* out_ = nullptr;
  std::uintmax_t size_ = 0;
  bool half_line_ = false;  // the file ends inside a record
  bool (*truncate_)(std::FILE*, std::uintmax_t);
};

}  // namespace quolm::log

// One call shape: QUOLM_INFO("quolm_desktop_app_lib::setup", "init_app: {}", what);
// The level is tested before the message is formatted.
#define QUOLM_LOG(level, target, ...)                                                     \
  do {                                                                                    \
    if (::quolm::log::enabled(level)) {                                                   \
      ::quolm::log::write(level, target, ::fmt::format(__VA_ARGS__));                     \
    }                                                                                     \
  } while (0)
#define QUOLM_ERROR(target, ...) QUOLM_LOG(::quolm::log::Level::kError, target, __VA_ARGS__)
#define QUOLM_WARN(target, ...) QUOLM_LOG(::quolm::log::Level::kWarn, target, __VA_ARGS__)
#define QUOLM_INFO(target, ...) QUOLM_LOG(::quolm::log::Level::kInfo, target, __VA_ARGS__)
#define QUOLM_DEBUG(target, ...) QUOLM_LOG(::quolm::log::Level::kDebug, target, __VA_ARGS__)
#define QUOLM_TRACE(target, ...) QUOLM_LOG(::quolm::log::Level::kTrace, target, __VA_ARGS__)
