// The real program under Xvfb: single instance, hand-over, a hung or crashed primary, and a fault
// while the generated context is made. Windows are observed from outside, over X.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/sni_host.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/temp_dir.hpp"

// POSIX leaves this declaration to the program; SetUp reads it to copy the test's own environment.
extern char** environ;

namespace quolm::shell {
namespace {

using namespace std::chrono_literals;

// A whole program starting on a loaded machine: long limits, and its log read at a calm pace.
bool eventually(const std::function<bool()>& condition) { return quolm::testing::eventually(condition, 60s, 50ms); }

// Gives each test a private home and runtime directory, so the instance socket and the log belong
// to that test alone and no instance from another test can answer. Programs run as real processes;
// their state is judged from exit codes, log text and X windows.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::create_directories(dir_ / "runtime");
    ::chmod((dir_ / "runtime").c_str(), 0700);
    // The inherited entries, DISPLAY among them, are kept, but HOME and every XDG_ entry are
    // dropped. With only the runtime directory set again below, the data directory falls back to
    // its default under the new HOME, where log_text looks for the log.
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env_.push_back(entry);
    }
    env_.push_back("HOME=" + (dir_ / "home").string());
    env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    // No tunnel service: the watchers only report it unreachable.
    env_.push_back("QUOLM_TEST_SERVICE_SOCKET=" + (dir_ / "no-service.sock").string());
    env_.push_back("QUOLM_TEST_SERVICE_REGISTRY=" + (dir_ / "registry").string());
    env_.push_back("QUOLM_TEST_FWP_DIR=" + (dir_ / "fwp").string());
    display_ = XOpenDisplay(nullptr);
    // Windows come and go while they are looked at: a vanished one is no error here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks the
    // display for null.
    ASSERT_NE(display_, nullptr);
  }

  void TearDown() override {
    for (auto& program : programs_) program.kill();
    if (display_) XCloseDisplay(display_);
  }

  // Starts the program and returns its pid without waiting for it to be set up; callers poll the
  // log and the windows for that. Each launch writes its own numbered stderr file, so a second
  // launch does not overwrite what the first one said, and last_stderr_ names the newest.
  pid_t launch(std::vector<std::string> extra_env = {}, std::vector<std::string> args = {}) {
    std::vector<std::string> env = env_;
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    testing::Launch program;
    program.argv = {QUOLM_PROGRAM};
    program.argv.insert(program.argv.end(), args.begin(), args.end());
    program.env = std::move(env);
    program.ready_line = false;
    program.stdout_file = "/dev/null";
    const std::string err = (dir_ / fmt::format("stderr-{}.txt", launches_++)).string();
    program.stderr_file = err;
    auto& started = programs_.emplace_back();
    // A fatal assertion cannot be used in a function that returns a value, so a failed start is
    // recorded and the test goes on.
    EXPECT_NO_THROW(started.start(program));
    last_stderr_ = err;
    return started.pid();
  }

  // The exit code, or nothing when the process did not end within `limit`.
  std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit = 60s) {
    // Only programs started by launch and still running are searched. A pid that was already
    // waited for gives nothing, just as a timeout does.
    for (auto& program : programs_) {
      if (program.running() && program.pid() == pid) return program.wait_exit(limit);
    }
    return std::nullopt;
  }

  // A log that does not exist yet reads as empty text, so polling may begin before the program has
  // created it.
  std::string log_text() const {
    std::ifstream in(dir_ / "home/.local/share/com.halvorn.QuolmVPN/logs/QuolmVPN.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Reads the whole log again on each call and continues one character after each hit.
  std::size_t count_in_log(const std::string& needle) const {
    const std::string text = log_text();
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  std::string read_file(const std::string& path) const {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // Top-level X windows titled "QuolmVPN" (the manifest's title), and whether each is mapped.
  std::vector<std::pair<::Window, bool>> program_windows() {
    // Only direct children of the root window are looked at, so a title on a nested window does
    // not count.
    std::vector<std::pair<::Window, bool>> out;
    ::Window root_return, parent;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (std::strcmp(name, "QuolmVPN") == 0) {
          // Zeroed attributes matter when the window vanishes between the two calls: the query
          // then fails, map_state stays 0, which is IsUnmapped, and the window counts as hidden.
          XWindowAttributes attributes{};
          XGetWindowAttributes(display_, children[i], &attributes);
          out.emplace_back(children[i], attributes.map_state == IsViewable);
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
    return out;
  }
  // Exactly one window is required, so a second instance that opened its own window makes this
  // false rather than passing unnoticed.
  bool shown_once() {
    const auto windows = program_windows();
    return windows.size() == 1 && windows.front().second;
  }
  bool hidden_once() {
    const auto windows = program_windows();
    return windows.size() == 1 && !windows.front().second;
  }
  // What the window manager's close button does.
  void request_close(::Window window) {
    // The program gets the WM_DELETE_WINDOW message and decides itself what closing means; the
    // window is not destroyed from here. With an empty event mask the X server sends the event to
    // the client that created the window.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

  // Started and through its setup hook, with its window shown.
  pid_t start_primary() {
    // Both signs are needed: the log line shows that the setup hook got as far as init_app, the
    // mapped window that the result is visible.
    const pid_t pid = launch();
    EXPECT_TRUE(eventually([&] { return count_in_log("init_app: Positioning window") > 0 && shown_once(); }))
        << read_file(last_stderr_);
    return pid;
  }

  // temp_ must stay ahead of dir_, which refers into it, since members are initialised in this
  // order. Destruction runs the other way, so the processes go before their directory.
  testing::TempDir temp_;
  const std::filesystem::path& dir_ = temp_.path();
  std::vector<std::string> env_;
  // A deque does not move its elements when it grows at the end, so started processes keep their
  // address.
  std::deque<testing::FixtureProcess> programs_;
  Display* display_ = nullptr;
  int launches_ = 0;
  std::string last_stderr_;
};

TEST_F(ProgramTest, SecondLaunchHandsOverShowsTheWindowAndExitsZero) {
  const pid_t primary = start_primary();
  const auto windows = program_windows();
  ASSERT_EQ(windows.size(), 1u);
  // The window is hidden first; otherwise it would already be visible and the hand-over's effect
  // could not be told from no effect.
  request_close(windows.front().first);
  ASSERT_TRUE(eventually([&] { return hidden_once(); })) << "closing hides the window";

  const pid_t second = launch({}, {"--from-second", "x y"});
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_TRUE(eventually([&] { return shown_once(); })) << "the running instance shows its window";
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(primary, 0), 0) << "the primary goes on";
  EXPECT_EQ(count_in_log("init_app: Positioning window"), 1u) << "no second application was set up";
}

TEST_F(ProgramTest, AHungPrimaryStillLetsTheSecondLaunchExitZero) {
  const pid_t primary = start_primary();
  // A stopped process keeps its sockets open but answers nothing, which is how a hung primary
  // looks to the second launch.
  ASSERT_EQ(::kill(primary, SIGSTOP), 0);
  const pid_t second = launch();
  // The hand-over gives up after its 10 s; the bound here only stops a hang.
  EXPECT_EQ(wait_exit(second, 90s), 0);
  ::kill(primary, SIGCONT);
  EXPECT_EQ(::kill(primary, 0), 0);
}

TEST_F(ProgramTest, ACrashedPrimaryIsReplacedByTheNextStart) {
  const pid_t crashed = start_primary();
  ASSERT_EQ(::kill(crashed, SIGKILL), 0);
  // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137. Waiting also makes
  // sure the old process is gone before the next start.
  EXPECT_EQ(wait_exit(crashed), 128 + SIGKILL);
  // SIGKILL cannot be caught, so no cleanup ran and the next start has to cope with the leftover
  // socket.
  ASSERT_TRUE(std::filesystem::exists(dir_ / "runtime/com.halvorn.QuolmVPN/instance.sock")) << "a stale socket stays";

  const pid_t next = launch();
  // Both starts share one log, so the count is 2: one line from the crashed primary and one from
  // its successor. A count of 1 would mean the new start never reached its setup.
  ASSERT_TRUE(eventually([&] { return count_in_log("init_app: Positioning window") == 2 && shown_once(); }))
      << read_file(last_stderr_);
  // The new primary serves hand-overs.
  const pid_t third = launch();
  EXPECT_EQ(wait_exit(third), 0);
  EXPECT_EQ(::kill(next, 0), 0);
}

TEST_F(ProgramTest, QuitFromTheTrayMenuExitsZero) {
  // The notification area comes first: the tray registers with it at start-up.
  quolm::testing::SniHost area;
  const pid_t pid = launch();
  // The tray item must have registered before its menu can be clicked.
  ASSERT_FALSE(area.line_starting("ITEM ", 60s).empty());
  const std::string answer = area.command("menu-click Quit");
  EXPECT_TRUE(answer.starts_with("CLICKED")) << answer;
  EXPECT_FALSE(answer.ends_with(" gone")) << "the menu's call is answered before the program ends";
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(ProgramTest, AFaultWhileMakingTheContextExits101WithoutAWindow) {
  const pid_t pid = launch({"QUOLM_TEST_CONTEXT_FAULT=1"});
  EXPECT_EQ(wait_exit(pid), 101);
  EXPECT_EQ(read_file(last_stderr_).find("error: the generated application context failed during creation\n") !=
                std::string::npos,
            true)
      << read_file(last_stderr_);
  // The process has ended by now, so this is a final state and needs no polling.
  EXPECT_TRUE(program_windows().empty());
  EXPECT_EQ(log_text().find("quolm_desktop_app_lib::setup"), std::string::npos);
}

}  // namespace
}  // namespace quolm::shell
