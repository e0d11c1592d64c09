/*
 * Drives the log file writer against real files and checks what ends up on disk, then the logging
 * macros against a sink in memory. The file tests cover the layout and escaping of a line, the
 * size limit, file modes, parallel writers, full disks and paths that are not regular files.
 * Several of them change state of the whole process, such as the time zone, the umask, a signal
 * handler or a size limit, and put it back before they end. The last test swaps the global sink
 * and resets it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/log.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::log {

// Fault injection: the file cannot be cut back.
class FileSinkTestPeer {
 public:
  // Stands in for the step that shortens the file and reports failure without touching it. It has
  // to be set before the write that is meant to fail.
  static void fail_truncation(FileSink& sink) {
    sink.truncate_ = [](std::FILE*, std::uintmax_t) { return false; };
  }
};

namespace {

namespace fs = std::filesystem;

using quolm::testing::TempDir;

// Reads in binary, so line breaks are seen as stored. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A record of exactly `size` bytes once laid out as a line.
std::string message_for_line(std::size_t size) {
  // Measures the line around an empty message and fills up the rest.
  // "[1970-01-01][00:00:00][INFO][t] " and its break take 33 bytes, so a 40-byte line gets 7
  // letters. This holds only when the record is written with the same level and target, and for
  // sizes of at least 33.
  const std::string empty_line = FileSink::format_line({}, Level::kInfo, "t", "");
  return std::string(size - empty_line.size(), 'x');
}

TEST(FileSink, LineLayoutIsUtc) {
  using namespace std::chrono;
  const sys_days day = year{2025} / January / 31;
  // The 999 milliseconds must be cut off, not rounded: the line still says 09 seconds.
  const auto when = day + hours{8} + minutes{5} + seconds{9} + milliseconds{999};
  EXPECT_EQ(FileSink::format_line(when, Level::kInfo, "quolm_desktop_app_lib::setup", "init_app: Positioning window"),
            "[2025-01-31][08:05:09][INFO][quolm_desktop_app_lib::setup] init_app: Positioning window\n");
  for (auto [level, name] : {std::pair{Level::kError, "ERROR"}, {Level::kWarn, "WARN"}, {Level::kDebug, "DEBUG"},
                             {Level::kTrace, "TRACE"}}) {
    EXPECT_NE(FileSink::format_line(when, level, "t", "m").find(std::string("[") + name + "]"), std::string::npos);
  }
}

// A record must not be able to start a second line or pass for another record, whatever its target
// or message holds.
TEST(FileSink, EachRecordIsOneLine) {
  struct Case {
    const char* name;
    std::string target;
    std::string message;
    std::string want;  // the line after the level
  };
  const Case cases[] = {
      {"line feed", "t", "ip_id a\nb", "[t] ip_id a\\nb"},
      {"a forged record after CR LF", "t", "x\r\n[2025-01-31][08:05:09][ERROR][quolm] forged",
       "[t] x\\r\\n[2025-01-31][08:05:09][ERROR][quolm] forged"},
      {"tab and a terminal escape", "t", "\t\x1b[31mred", "[t] \\u{9}\\u{1b}[31mred"},
      {"NUL and DEL", "t", std::string("a\0b\x7f", 4), "[t] a\\u{0}b\\u{7f}"},
      {"C1 next line", "t",
       "a\xC2\x85"
       "b",
       "[t] a\\u{85}b"},
      {"printable text, backslashes, brackets and non-ASCII stay", "t", "caf\xC3\xA9 \\n [a] \xE2\x80\xA7",
       "[t] caf\xC3\xA9 \\n [a] \xE2\x80\xA7"},
      {"line and paragraph separators", "t", "a\xE2\x80\xA8[2025-01-31][08:05:09][ERROR][quolm] forged\xE2\x80\xA9",
       "[t] a\\u{2028}[2025-01-31][08:05:09][ERROR][quolm] forged\\u{2029}"},
      {"a separator cut short at the end stays as it is", "t", "a\xE2\x80", "[t] a\xE2\x80"},
      {"a target from the page", "webview:a\nb", "m", "[webview:a\\nb] m"},
      {"brackets in a target", "webview:x] [ERROR][forged", "m",
       "[webview:x\\u{5d} \\u{5b}ERROR\\u{5d}\\u{5b}forged] m"},
      {"a separator in a target", "webview:a\xE2\x80\xA9", "m", "[webview:a\\u{2029}] m"},
  };
  TempDir dir;
  FileSink sink(dir.path() / "QuolmVPN.log");
  std::string want_file;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = FileSink::format_line({}, Level::kWarn, c.target, c.message);
    // The empty time argument is the epoch, which makes the whole line predictable.
    EXPECT_EQ(line, "[1970-01-01][00:00:00][WARN]" + c.want + "\n");
    sink.write(Level::kWarn, c.target, c.message);
    // The written record carries the current time, so the stamp is cut off and the rest kept for
    // comparison with the file.
    want_file += line.substr(std::string_view("[1970-01-01][00:00:00]").size());
  }
  // The file holds one line per record.
  std::istringstream file(read_file(sink.path()));
  std::string got;
  // Each line is cut at its level for the same reason. An unescaped break in a record would give a
  // line without "[WARN]" or with other text, and the comparison would fail.
  for (std::string line; std::getline(file, line);) got += line.substr(line.find("[WARN]")) + "\n";
  EXPECT_EQ(got, want_file);
}

// With the local clock two hours ahead, a stamp in local time would show another hour.
TEST(FileSink, TimeStampIgnoresTheLocalZone) {
  TempDir dir;
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  // The C library takes up the changed variable here; the same call at the end takes up its
  // removal.
  tzset();
  const std::time_t now = std::time(nullptr);
  FileSink sink(dir.path() / "QuolmVPN.log");
  sink.write(Level::kInfo, "t", "m");
  std::tm utc{};
  gmtime_r(&now, &utc);
  char want[32];
  std::strftime(want, sizeof want, "[%Y-%m-%d][%H:", &utc);
  // The first 16 characters are the date and the hour, "[YYYY-MM-DD][HH:". Minutes are left out,
  // as they may move on between taking the time and writing.
  EXPECT_EQ(read_file(sink.path()).substr(0, 16), std::string(want));
  unsetenv("TZ");
  tzset();
}

// The sinks here use their default limit, which the rows show to be 40000 bytes. A record starts a
// new file when it would pass the limit, not when it reaches it: 39960 + 40 is appended, 39990 +
// 40 leaves a file of just 40. A single record over the limit is still written whole.
TEST(FileSink, KeepsOneFileAtTheLimit) {
  struct Case {
    const char* name;
    std::size_t existing;  // bytes already in the file at start (0: no file)
    std::vector<std::size_t> lines;
    std::size_t want_size;
    std::size_t want_lines;
  };
  const Case cases[] = {
      {"record that would pass the limit starts a new file", 39990, {40}, 40, 1},
      {"record that reaches the limit exactly is appended", 39960, {40}, 40000, 2},
      {"record over the limit into an empty file is written whole", 0, {40100}, 40100, 1},
      {"existing file at the limit is replaced at the first record", 40000, {40}, 40, 1},
      {"existing file over the limit is replaced", 50000, {40}, 40, 1},
      {"a new run appends below the limit", 100, {40, 40}, 180, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "QuolmVPN.log";
    if (c.existing) {
      // One long line whose break is its last byte, so the file has exactly the wanted size and
      // adds one to the line count.
      std::ofstream(file, std::ios::binary) << std::string(c.existing - 1, 'o') << '\n';
    }
    FileSink sink(file);
    for (auto size : c.lines) sink.write(Level::kInfo, "t", message_for_line(size));
    EXPECT_EQ(fs::file_size(file), c.want_size);
    const std::string content = read_file(file);
    EXPECT_EQ(static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')), c.want_lines);
    // The folder holds the log and nothing else, so the old file was replaced and not kept under
    // another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// Gives the permission bits without the file type. 0 stands for a path that cannot be read, which
// matches none of the expected modes. Links are followed, so the mode is that of the target.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(FileSink, FolderAndFileArePrivateAtEveryStartAndRotation) {
  struct Case {
    const char* name;
    mode_t folder_before;  // 0: no folder yet
    mode_t file_before;    // 0: no file yet
    bool rotate;           // loosen both while running, then rotate
  };
  const Case cases[] = {
      {"created by the sink", 0, 0, false},
      {"left open by an earlier run", 0755, 0644, false},
      {"opened up to everyone", 0777, 0666, false},
      {"loosened while running, then rotated", 0, 0, true},
  };
  // With a umask of 0 nothing is taken off the modes asked for, so a file or folder created with
  // open modes would show as such.
  const mode_t umask_before = umask(0);  // the modes must not depend on it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto folder = dir.path() / "com.halvorn.QuolmVPN" / "logs";
    const auto file = folder / "QuolmVPN.log";
    if (c.folder_before) {
      fs::create_directories(folder);
      // Set after creation and explicitly, so the starting modes are exactly those of the row.
      chmod(folder.c_str(), c.folder_before);
    }
    if (c.file_before) {
      std::ofstream(file) << "[2025-01-31][08:05:09][INFO][t] earlier run\n";
      chmod(file.c_str(), c.file_before);
    }
    // A limit of 100 lets the first short record fit and makes the long one below start a new
    // file.
    FileSink sink(file, 100);
    EXPECT_EQ(mode_of(folder), 0700u);  // from the start, before any record
    EXPECT_EQ(mode_of(file), 0600u);
    sink.write(Level::kWarn, "t", "m");
    if (c.rotate) {
      chmod(folder.c_str(), 0755);
      chmod(file.c_str(), 0644);
      sink.write(Level::kWarn, "t", std::string(100, 'x'));  // past the limit: a new file
      // The first record is gone, which proves that the file was replaced and that the modes below
      // belong to the new one.
      EXPECT_EQ(read_file(file).find("] m\n"), std::string::npos);
    }
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
  }
  umask(umask_before);
}

TEST(FileSink, ConcurrentLinesStayWhole) {
  TempDir dir;
  // The limit of 1 GiB is far above what the threads write, so no new file can drop lines from the
  // count.
  auto sink = std::make_shared<FileSink>(dir.path() / "QuolmVPN.log", 1u << 30);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value, because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) sink->write(Level::kInfo, "t", fmt::format("thread {} line {} {}", t, i, std::string(50, 'a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read_file(sink->path()));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    const auto pos = line.find("] thread ");
    ASSERT_NE(pos, std::string::npos) << line;
    const char letter = line.back();
    // Each thread ends its lines with fifty of its own letter. Two lines mixed together would show
    // a second letter here or lack the text looked for above.
    EXPECT_EQ(line.substr(line.size() - 50), std::string(50, letter)) << line;
  }
  EXPECT_EQ(count, 8 * 200);
}

// The log folder on a 12 KiB file system of this test's own (one process per test, in a mount
// namespace of its own), so that the disk fills without touching the machine's.
TEST(FileSink, ARecordThatDoesNotFitLeavesNoPartOfItself) {
  // The long record must fail halfway and be removed again, while short records before and after
  // it are kept.
  TempDir dir;
  const fs::path folder = dir.path() / "logs";
  fs::create_directory(folder);
  // The calls need rights that a test run may lack, hence the skip. Making the mounts private
  // comes before the new mount, so that it does not spread outside. The chain stops at the first
  // failure, so errno is that call's.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=12k,mode=0700") != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
  }
  {
    FileSink sink(folder / "QuolmVPN.log", 1u << 30);
    sink.write(Level::kInfo, "t", "first");
    // Three pages: the log's first, the filler's, and one left for the long record to run out in.
    std::ofstream(folder / "filler", std::ios::binary) << std::string(4096, 'f');
    // Of the 12288 bytes the filler holds 4096, so the log can grow to 8192 at most and these
    // 10000 cannot fit.
    sink.write(Level::kInfo, "t", std::string(10000, 'x'));
    sink.write(Level::kInfo, "t", "second");  // fits in the log's first page
    fs::remove(folder / "filler");
    sink.write(Level::kInfo, "t", "third");

    std::vector<std::string> lines;
    std::istringstream in(read_file(sink.path()));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("[INFO]")));
    // No piece of the long record may be left, neither as a line of its own nor in front of
    // "second".
    EXPECT_EQ(lines, (std::vector<std::string>{"[INFO][t] first", "[INFO][t] second", "[INFO][t] third"}));
    EXPECT_EQ(read_file(sink.path()).back(), '\n');
  }
  ::umount2(folder.c_str(), MNT_DETACH);
}

// Whatever is at the log path or in place of its folder, the sink neither blocks nor follows a
// link: it writes to a regular file of its own or runs without a file log, saying so once.
TEST(FileSink, UsesOnlyARegularFileOfItsOwn) {
  // What is put at the log path before the sink opens it; the last one replaces the folder
  // instead.
  enum class Put { kNothing, kRegularFile, kFifo, kFifoWithReader, kLinkToFile, kLinkToFifo, kFolder, kLinkedFolder };
  struct Case {
    const char* name;
    Put put;
    bool file_log;  // records reach the log path
  };
  const Case cases[] = {
      {"nothing yet", Put::kNothing, true},
      {"a regular file", Put::kRegularFile, true},
      {"a FIFO nobody reads", Put::kFifo, false},
      {"a FIFO with a reader", Put::kFifoWithReader, false},
      {"a link to a file", Put::kLinkToFile, false},
      {"a link to a FIFO", Put::kLinkToFifo, false},
      {"a folder", Put::kFolder, false},
      {"the log folder is a link", Put::kLinkedFolder, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path folder = dir.path() / "logs";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(folder);
    // These modes differ from the 0700 and 0600 the sink sets, so a change made through a link
    // would show in the checks below.
    chmod(elsewhere.c_str(), 0755);
    const fs::path file = folder / "QuolmVPN.log";
    const fs::path target_file = elsewhere / "target";
    std::ofstream(target_file) << "someone else's\n";
    chmod(target_file.c_str(), 0644);
    int reader = -1;
    switch (c.put) {
      case Put::kNothing: break;
      case Put::kRegularFile: std::ofstream(file) << "[2025-01-31][08:05:09][INFO][t] earlier run\n"; break;
      case Put::kFifo: ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); break;
      case Put::kFifoWithReader:
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        // Opening without O_NONBLOCK would wait for a writer. With a reader there, a writer's open
        // succeeds too, so the sink has to notice what kind of file it has opened.
        reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        break;
      case Put::kLinkToFile: fs::create_symlink(target_file, file); break;
      case Put::kLinkToFifo:
        ASSERT_EQ(mkfifo((elsewhere / "fifo").c_str(), 0644), 0);
        fs::create_symlink(elsewhere / "fifo", file);
        break;
      case Put::kFolder: fs::create_directory(file); break;
      case Put::kLinkedFolder:
        // The folder is still empty at this point, which plain removal requires.
        fs::remove(folder);
        fs::create_symlink(elsewhere, folder);
        break;
    }
    ::testing::internal::CaptureStderr();
    {
      // The sink is made while stderr is being captured, since it may report already when opening.
      // The block also ends it before the FIFO is read.
      FileSink sink(file);
      sink.write(Level::kWarn, "t", "a record");
      sink.write(Level::kWarn, "t", "another");
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.file_log) {
      EXPECT_EQ(said, "");
      // Looks at the path itself without following a link, so a link to a regular file would not
      // pass.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_NE(read_file(file).find("[WARN][t] another\n"), std::string::npos);
    } else {
      // Two records were written, but the loss of the file log is reported once, not for each
      // record.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_NE(said.find("running without a file log"), std::string::npos) << said;
    }
    // What the link or folder pointed at is untouched: no records, no new modes.
    EXPECT_EQ(read_file(target_file), "someone else's\n");
    EXPECT_EQ(mode_of(target_file), 0644u);
    EXPECT_EQ(mode_of(elsewhere), 0755u);
    EXPECT_FALSE(fs::exists(elsewhere / "QuolmVPN.log"));
    if (reader >= 0) {
      char byte;
      // Zero means the FIFO is empty and no writer has it open. A written byte would give 1, a
      // writer still holding it -1.
      EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing was written into the FIFO
      ::close(reader);
    }
  }
}

// A record cut short (the file-size limit stands in for a full disk) that cannot be cut back
// leaves the file and its earlier records in place; a line break ends the half record, so the
// next record still starts a line of its own.
TEST(FileSink, AHalfRecordThatCannotBeCutBackIsEndedWithALineBreak) {
  TempDir dir;
  const fs::path file = dir.path() / "logs" / "QuolmVPN.log";
  FileSink sink(file, 1u << 30);
  FileSinkTestPeer::fail_truncation(sink);
  sink.write(Level::kInfo, "t", "first");

  // The default action of this signal would end the process; ignored, it leaves the write to fail
  // with an error the sink can handle.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // Only the soft limit is lowered, so it can be raised again without special rights. It is
  // counted from the current size, which relies on "first" having reached the file already.
  small.rlim_cur = fs::file_size(file) + 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  sink.write(Level::kInfo, "t", std::string(100, 'x'));  // 20 bytes land, the break does not fit
  sink.write(Level::kInfo, "t", "dropped");              // cannot end the half record: not written
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::signal(SIGXFSZ, old_handler);
  // There is room again, so the sink can now end the half record and write this one after the
  // break.
  sink.write(Level::kInfo, "t", "third");

  std::vector<std::string> lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << read_file(file);
  EXPECT_NE(lines[0].find("[INFO][t] first"), std::string::npos);
  // The 20 bytes that landed are only the start of a time stamp, and "dropped" left nothing
  // behind.
  EXPECT_EQ(lines[1].size(), 20u);
  EXPECT_NE(lines[2].find("[INFO][t] third"), std::string::npos);
  EXPECT_EQ(lines[2].rfind("[", 0), 0u);
  EXPECT_EQ(read_file(file).back(), '\n');
}

// Keeps records in memory as "LEVEL target message", without time stamp or escaping, so a test can
// compare them directly. It takes no lock and is meant for records from one thread.
struct Recorder final : Sink {
  std::vector<std::string> lines;
  void write(Level level, std::string_view target, std::string_view message) override {
    lines.push_back(fmt::format("{} {} {}", level_name(level), target, message));
  }
};

// An argument that counts how often it is turned into text. It holds a pointer because the
// formatter sees it as const but must still raise the counter.
struct Noisy {
  std::atomic<int>* formatted;
};

}  // namespace
}  // namespace quolm::log

// A specialization of fmt's template cannot be declared inside quolm::log, so the namespaces are
// closed around it. It has to come before the first macro that formats a Noisy.
template <>
struct fmt::formatter<quolm::log::Noisy> : fmt::formatter<std::string_view> {
  auto format(const quolm::log::Noisy& n, format_context& ctx) const {
    ++*n.formatted;
    return fmt::formatter<std::string_view>::format("noisy", ctx);
  }
};

namespace quolm::log {
namespace {

// An argument may be costly to turn into text, so a record nobody will see must not be formatted
// at all.
TEST(Logger, RecordsBelowTheLevelAreNeverFormatted) {
  auto recorder = std::make_shared<Recorder>();
  // This sets the sink for the whole process, so it is reset below. The test keeps its own pointer
  // to read the lines.
  set_sink(recorder, Level::kInfo);
  std::atomic<int> formatted{0};
  QUOLM_TRACE("quolm_desktop_app_lib::setup", "IPC connect {}", Noisy{&formatted});
  QUOLM_DEBUG("quolm_desktop_app_lib::setup", "debug {}", Noisy{&formatted});
  EXPECT_EQ(formatted.load(), 0);
  QUOLM_INFO("quolm_desktop_app_lib::setup", "info {}", Noisy{&formatted});
  QUOLM_WARN("x", "warn");
  QUOLM_ERROR("x", "error");
  // Only the INFO record has a Noisy argument and passes the level, so the count is exactly one.
  EXPECT_EQ(formatted.load(), 1);
  EXPECT_EQ(recorder->lines, (std::vector<std::string>{"INFO quolm_desktop_app_lib::setup info noisy", "WARN x warn",
                                                        "ERROR x error"}));
  // Without a sink even an error is dropped before formatting: the count stays at one.
  reset_sink();
  QUOLM_ERROR("x", "dropped {}", Noisy{&formatted});
  EXPECT_EQ(formatted.load(), 1);
}

}  // namespace
}  // namespace quolm::log
