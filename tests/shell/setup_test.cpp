/*
 * Runs the start-up hook against recorded steps instead of a real desktop and checks their order,
 * the log lines and what survives a failure. setup_app calls RecordingSteps, which notes each step
 * and can be told to fail; the watcher bodies run on real detached threads, so the record is
 * guarded by a mutex and tests wait for those entries. Failure switches have to be set before
 * setup_app, because watcher threads read them without a lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <set>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "src/setup.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_capture.hpp"

namespace quolm::shell {
namespace {

// Records every step in order; chosen steps fail. Watcher bodies record and return (or throw).
class RecordingSteps final : public SetupSteps {
 public:
  bool tray_fails = false;
  bool positioner_fails = false;
  std::set<std::string> threads_refused;
  bool status_watcher_throws = false;

  Result<void> register_positioner() override {
    note("positioner");
    if (positioner_fails) return fail("already registered");
    return {};
  }
  Result<void> create_tray() override {
    note("tray");
    if (tray_fails) return fail("no tray host on the session bus");
    return {};
  }
  void apply_app_settings() override { note("settings"); }
  void setup_ipc_state() override { note("ipc-state"); }
  void run_status_watcher() override {
    note("status-watcher runs");
    if (status_watcher_throws) throw std::runtime_error("broken");
  }
  void run_tunnel_watcher() override { note("tunnel-watcher runs"); }
  // The attempt is noted before the refusal, so a refused thread still appears among the hook's
  // steps. Threads that are not refused go through the real start function, which puts its
  // handling of exceptions under test too.
  bool start_thread(std::string name, std::function<void()> body) override {
    note("start " + name);
    if (threads_refused.count(name)) return false;
    return start_detached_thread(std::move(name), std::move(body));
  }
  void init_app() override { note("init_app"); }
  void listen_floating_window_changed() override { note("listen"); }

  // Called from the hook's thread and from both watchers, hence the lock; the notification wakes
  // wait_for.
  void note(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    cv_.notify_all();
  }
  // The steps of the hook itself, without the watcher threads' own records (they race it).
  std::vector<std::string> hook_steps() {
    // Watcher entries end in " runs" and may land anywhere between the hook's own, so leaving them
    // out makes the order comparable.
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : steps_) {
      if (!s.ends_with(" runs")) out.push_back(s);
    }
    return out;
  }
  bool wait_for(const std::string& step) {
    std::unique_lock lock(mutex_);
    // The condition is checked before the first wait, so a step noted earlier is found at once;
    // the limit only bounds a failing test.
    return cv_.wait_for(lock, std::chrono::seconds(20),
                        [&] { return std::find(steps_.begin(), steps_.end(), step) != steps_.end(); });
  }
  bool has(const std::string& step) {
    std::lock_guard lock(mutex_);
    return std::find(steps_.begin(), steps_.end(), step) != steps_.end();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> steps_;
};

// The same list serves the failing cases, because each step is noted before it fails: a missing
// entry means the hook skipped a step.
const std::vector<std::string> kOrder = {"positioner", "tray", "settings", "ipc-state", "start quolm-status-watcher",
                                         "start quolm-tunnel-watcher", "init_app", "listen"};

TEST(SetupHook, RunsItsStepsInOrderAndStartsBothWatchers) {
  testing::LogCapture capture(log::Level::kTrace);
  // Shared ownership lets the recorder outlive the test body if a detached watcher still holds it.
  auto steps = std::make_shared<RecordingSteps>();
  setup_app(steps);
  EXPECT_EQ(steps->hook_steps(), kOrder);
  EXPECT_TRUE(steps->wait_for("status-watcher runs"));
  EXPECT_TRUE(steps->wait_for("tunnel-watcher runs"));
  EXPECT_EQ(capture.lines(kSetupTarget), (std::vector<std::string>{"TRACE IPC connect", "TRACE App setup completed"}));
}

// Whatever fails early, the window is still shown and the listener installed; nothing is logged.
TEST(SetupHook, FailingPositionerTrayOrThreadStillShowsTheWindow) {
  struct Case {
    std::string name;
    bool positioner_fails, tray_fails;
    std::set<std::string> refused;
  };
  for (const auto& c : std::vector<Case>{{"tray", false, true, {}},
                                         {"positioner and tray", true, true, {}},
                                         {"status watcher thread", false, false, {"quolm-status-watcher"}},
                                         {"both threads", false, true, {"quolm-status-watcher", "quolm-tunnel-watcher"}}}) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture(log::Level::kTrace);
    auto steps = std::make_shared<RecordingSteps>();
    steps->positioner_fails = c.positioner_fails;
    steps->tray_fails = c.tray_fails;
    steps->threads_refused = c.refused;
    setup_app(steps);
    EXPECT_EQ(steps->hook_steps(), kOrder);
    // A refused status watcher must not keep the tunnel watcher from starting, as the third case
    // shows.
    if (!c.refused.count("quolm-tunnel-watcher")) {
      EXPECT_TRUE(steps->wait_for("tunnel-watcher runs"));
    }
    if (c.refused.count("quolm-status-watcher")) {
      // No waiting is needed: a refused body was never handed to a thread, so it cannot run later.
      EXPECT_FALSE(steps->has("status-watcher runs"));
    }
    EXPECT_EQ(capture.lines(kSetupTarget), (std::vector<std::string>{"TRACE IPC connect", "TRACE App setup completed"}));
  }
}

TEST(SetupHook, HookLinesStayOutOfAnInfoLevelLog) {
  // Both hook lines are at trace level, below the captured one.
  testing::LogCapture capture(log::Level::kInfo);
  setup_app(std::make_shared<RecordingSteps>());
  EXPECT_TRUE(capture.lines(kSetupTarget).empty());
}

TEST(SetupHook, AWatcherThatFailsEndsOnlyItsOwnThread) {
  testing::LogCapture capture(log::Level::kTrace);
  auto steps = std::make_shared<RecordingSteps>();
  // An exception that left the thread's function would terminate the whole process, so reaching
  // the checks below already shows that it was caught.
  steps->status_watcher_throws = true;
  setup_app(steps);
  EXPECT_EQ(steps->hook_steps(), kOrder);
  EXPECT_TRUE(steps->wait_for("tunnel-watcher runs"));
  const std::string failure = "ERROR quolm-status-watcher: the watcher ended abnormally: broken";
  std::vector<std::string> lines;
  (void)testing::eventually([&] {
    // The line comes from the watcher's thread and may lag behind setup_app. The poll's own result
    // is ignored because the final count decides: two hook lines and one failure make 3.
    lines = capture.lines(kSetupTarget);
    return std::find(lines.begin(), lines.end(), failure) != lines.end();
  });
  // The thread's line may come before the hook's last one.
  std::erase(lines, failure);
  EXPECT_EQ(lines, (std::vector<std::string>{"TRACE IPC connect", "TRACE App setup completed"}));
  EXPECT_EQ(capture.lines(kSetupTarget).size(), 3u);
}

TEST(StartDetachedThread, NamesTheThread) {
  std::promise<std::string> seen;
  ASSERT_TRUE(start_detached_thread("quolm-tunnel-watcher", [&seen] {
    // The buffer is larger than the 16 bytes Linux uses, so any shortening seen comes from the
    // name that was set.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seen.set_value(name);
  }));
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The full name has 20 characters. glibc rejects a name that is too long instead of cutting it,
  // so the start function has to shorten it first or the thread would keep its inherited name.
  EXPECT_EQ(f.get(), "quolm-tunnel-wa");  // Linux keeps 15 bytes of a name
}

}  // namespace
}  // namespace quolm::shell
