#include "framework/log.hpp"

#include "framework/log_file.hpp"

#include <cstdio>
#include <system_error>

namespace quolm::log {

namespace detail {
std::atomic<int> g_max_level{static_cast<int>(Level::kOff)};
}

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Sink>& sink_slot() {
  static std::shared_ptr<Sink> sink;
  return sink;
}

std::shared_ptr<Sink> current_sink() {
  std::lock_guard lock(sink_mutex());
  return sink_slot();
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::kError: return "ERROR";
    case Level::kWarn: return "WARN";
    case Level::kInfo: return "INFO";
    case Level::kDebug: return "DEBUG";
    case Level::kTrace: return "TRACE";
    case Level::kOff: break;
  }
  return "OFF";
}

void set_sink(std::shared_ptr<Sink> sink, Level max_level) {
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(sink);
  detail::g_max_level.store(static_cast<int>(sink_slot() ? max_level : Level::kOff), std::memory_order_relaxed);
}

void reset_sink() { set_sink(nullptr, Level::kOff); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  if (auto sink = current_sink()) sink->write(level, target, message);
}

FileSink::FileSink(std::filesystem::path file, std::uintmax_t max_bytes, Clock clock)
    : file_(std::move(file)), max_bytes_(max_bytes), clock_(std::move(clock)), truncate_(detail::truncate_file) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  // Opened at once, so that the folder and the file are private from the start of the run, not
  // only from its first record.
  std::lock_guard lock(mutex_);
  open_locked();
}

FileSink::~FileSink() {
  if (out_) std::fclose(out_);
}

std::string escape_controls(std::string_view text) {
  const auto is_c1 = [&](std::size_t i) {  // U+0080..U+009F, encoded C2 80..C2 9F
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
  };
  // U+2028 and U+2029, encoded E2 80 A8 / E2 80 A9: readers that split lines on them would see a
  // record break there.
  const auto is_separator = [&](std::size_t i) {
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (is_c1(i)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else if (is_separator(i)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u{2028}" : "\\u{2029}";
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string escape_target(std::string_view target) {
  std::string out;
  for (const char c : escape_controls(target)) {
    if (c == '[') {
      out += "\\u{5b}";
    } else if (c == ']') {
      out += "\\u{5d}";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string FileSink::format_line(std::chrono::system_clock::time_point when, Level level,
                                  std::string_view target, std::string_view message) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(when);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), level_name(level), escape_target(target),
                     escape_controls(message));
}

bool FileSink::open_locked() {
  auto opened = detail::open_private_file(file_);
  if (!opened) {
    // Said once: the sink stays off for the rest of the run.
    std::fputs(
        fmt::format("{} ({}): running without a file log\n", opened.error().message, escape_controls(file_.string()))
            .c_str(),
        stderr);
    return false;
  }
  out_ = *opened;
  size_ = detail::file_size(out_).value_or(0);
  half_line_ = false;
  return true;
}

bool FileSink::end_half_line_locked() {
  if (!half_line_) return true;
  if (std::fwrite("\n", 1, 1, out_) != 1) {
    std::clearerr(out_);
    return false;
  }
  half_line_ = false;
  size_ = detail::file_size(out_).value_or(size_ + 1);
  return true;
}

void FileSink::write(Level level, std::string_view target, std::string_view message) {
  const std::string line = format_line(clock_(), level, target, message);
  std::lock_guard lock(mutex_);
  if (!out_) return;
  // Keep one file: a record that would take a non-empty file past the limit starts a new one.
  if (size_ > 0 && size_ + line.size() > max_bytes_) {
    std::fclose(out_);
    out_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    if (!open_locked()) return;
  }
  if (!end_half_line_locked()) return;  // no record may join the half one
  // The file is unbuffered: what fwrite could not write is not in the file, and what it wrote of
  // a record it could not finish (a full disk) is cut off again, so every line stays whole.
  const std::uintmax_t before = detail::file_size(out_).value_or(size_);
  if (std::fwrite(line.data(), 1, line.size(), out_) == line.size()) {
    size_ = before + line.size();
    return;
  }
  std::clearerr(out_);
  if (truncate_(out_, before)) {
    size_ = before;
    return;
  }
  // The part written cannot be taken back: the file and its earlier records stay, and the half
  // record is ended with a line break, now or before the next record.
  half_line_ = detail::file_size(out_).value_or(before + 1) != before;
  end_half_line_locked();
}

}  // namespace quolm::log
