// The one process holder every fixture runs under: its ready line, its pipes, and that whatever
// it started is gone (reaped) afterwards, even a process that ignores SIGTERM.
#include "tests/support/fixture_process.hpp"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quolm::testing {
namespace {

using namespace std::chrono_literals;

// Scripts run with the Launch defaults, so a ready line is awaited for up to 20 seconds unless a
// test changes that. Many end in exec, which puts the program in the shell's place under the same
// pid, so signals reach it directly.
Launch shell(const std::string& script) {
  Launch launch;
  launch.argv = {"/bin/sh", "-c", script};
  return launch;
}

// Gone and reaped: not even a zombie is left to signal.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Each script execs cat, which lives until its input pipe closes, so the process is still running
// when checked. The line 'READY? no' must be skipped: READY counts only when the line ends there
// or a space follows.
TEST(FixtureProcess, ReadsTheReadyLineAfterOtherOutput) {
  struct Case {
    const char* name;
    std::string script;
    std::string detail;
  };
  const Case cases[] = {
      {"address", "echo 'READY 127.0.0.1:4242'; exec cat", "127.0.0.1:4242"},
      {"bare", "echo READY; exec cat", ""},
      {"after other lines", "echo starting; echo 'READY? no'; echo 'READY https://127.0.0.1:9'; exec cat",
       "https://127.0.0.1:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureProcess process(shell(c.script));
    EXPECT_TRUE(process.running());
    EXPECT_EQ(process.detail(), c.detail);
  }
}

TEST(FixtureProcess, PortComesFromTheReadyLine) {
  FixtureProcess process(shell("echo 'READY 127.0.0.1:4242'; exec cat"));
  EXPECT_EQ(process.port(), 4242);
  // A bare READY leaves the detail empty, so there is no port to parse and port() must throw.
  FixtureProcess bare(shell("echo READY; exec cat"));
  EXPECT_THROW(bare.port(), std::runtime_error);
}

TEST(FixtureProcess, TalksOverItsStandardInputAndOutput) {
  FixtureProcess process(shell("echo READY; while read line; do echo \"got $line\"; done"));
  process.say("one");
  process.say("two");
  EXPECT_EQ(process.next_line(), "got one");
  EXPECT_EQ(process.line_starting("got t"), "got two");
}

TEST(FixtureProcess, TakesTheGivenEnvironmentOnly) {
  Launch launch = shell("echo \"READY ${GREETING}-${HOME:-none}\"");
  // The list replaces the environment instead of adding to it, so HOME is unset in the shell and
  // its fallback gives 'hi-none'.
  launch.env = std::vector<std::string>{"GREETING=hi"};
  FixtureProcess process(launch);
  EXPECT_EQ(process.detail(), "hi-none");
}

TEST(FixtureProcess, NotGettingReadyThrowsWithWhatItSaidAndLeavesNothingRunning) {
  struct Case {
    const char* name;
    std::string script;
    std::string said;
  };
  // The first script fails by ending its output before the deadline, the second by outlasting it;
  // both errors must carry the output read so far.
  const Case cases[] = {
      {"ends first", "echo broken; exit 3", "broken"},
      {"too slow", "echo waiting; exec sleep 30", "waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch = shell(c.script);
    launch.deadline = 300ms;
    FixtureProcess process;
    try {
      process.start(launch);
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.said));
    }
    EXPECT_FALSE(process.running());
  }
  FixtureProcess missing;
  EXPECT_THROW(missing.start({"/nonexistent/fixture"}), std::runtime_error);
  EXPECT_FALSE(missing.running());
}

TEST(FixtureProcess, StopEndsEvenAProcessThatIgnoresSigterm) {
  struct Case {
    const char* name;
    std::string script;
  };
  // An ignored signal stays ignored across exec, so the sleep in the last script also survives
  // SIGTERM and only SIGKILL ends it. The cat in the first ends once its input closes.
  const Case cases[] = {
      {"ends with its input", "echo READY; exec cat"},
      {"ends on SIGTERM", "echo READY; exec sleep 30"},
      {"ignores SIGTERM", "trap '' TERM; echo READY; exec sleep 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = -1;
    {
      FixtureProcess process(shell(c.script));
      pid = process.pid();
      // The pid must be positive before it goes to reaped(): kill() with -1 addresses every
      // process it may signal, not one.
      ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(reaped(pid));
  }
}

TEST(FixtureProcess, WaitExitGivesTheCodeOrTheSignal) {
  struct Case {
    const char* name;
    std::string script;
    int code;
  };
  const Case cases[] = {
      {"exit 0", "exit 0", 0},
      {"exit 7", "exit 7", 7},
      {"killed", "kill -KILL $$", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch = shell(c.script);
    launch.ready_line = false;
    FixtureProcess process(launch);
    // Taken now because running() is pid_ > 0, so the pid is no longer held once the exit has been
    // collected.
    const pid_t pid = process.pid();
    EXPECT_EQ(process.wait_exit(20s), c.code);
    EXPECT_FALSE(process.running());
    EXPECT_TRUE(reaped(pid));
  }
  Launch stopped = shell("exec sleep 30");
  stopped.ready_line = false;
  FixtureProcess process(stopped);
  // A stopped process has not exited, so wait_exit() must time out and leave it alone; stop() then
  // has to continue it, as a pending SIGTERM does nothing until then.
  process.send_signal(SIGSTOP);
  EXPECT_EQ(process.wait_exit(100ms), std::nullopt) << "still there";
  EXPECT_TRUE(process.running());
  const pid_t pid = process.pid();
  process.stop();
  EXPECT_TRUE(reaped(pid)) << "a stopped process is ended too";
}

TEST(RunToEnd, CollectsTheOutputAndTheExitCode) {
  const auto done = run_to_end({"sh", "-c", "echo out; echo err >&2; exit 4"});
  EXPECT_EQ(done.exit_code, 4);
  EXPECT_EQ(done.output, "out\n");
  EXPECT_EQ(run_to_end({"/bin/sh", "-c", "echo \"${ONLY:-unset} ${HOME:-none}\""}, std::vector<std::string>{"ONLY=1"}).output,
            "1 none\n");
  EXPECT_EQ(run_command({"sh", "-c", "echo fine"}), "fine\n");
  EXPECT_THROW(run_command({"sh", "-c", "exit 1"}), std::runtime_error);
}

TEST(RunToEnd, EnvironmentWithReplacesOnlyTheNamedEntries) {
  ::setenv("QUOLM_SUPPORT_A", "old", 1);
  ::setenv("QUOLM_SUPPORT_AB", "kept", 1);
  // QUOLM_SUPPORT_A is a prefix of QUOLM_SUPPORT_AB, so this fails if names are compared without
  // their end at the equals sign.
  const auto env = environment_with({"QUOLM_SUPPORT_A=new"});
  EXPECT_THAT(env, ::testing::Contains("QUOLM_SUPPORT_A=new"));
  EXPECT_THAT(env, ::testing::Not(::testing::Contains("QUOLM_SUPPORT_A=old")));
  EXPECT_THAT(env, ::testing::Contains("QUOLM_SUPPORT_AB=kept"));
  ::unsetenv("QUOLM_SUPPORT_A");
  ::unsetenv("QUOLM_SUPPORT_AB");
}

TEST(RunToEnd, EnvironmentWithRefusesAnOverrideThatIsNotNameEqualsValue) {
  struct Case {
    const char* name;
    std::vector<std::string> overrides;
    bool refused;
  };
  // The name ends at the first equals sign, so 'QUOLM_SUPPORT_A=b=c' has the value 'b=c'. One bad
  // entry refuses the whole list, even after a good one.
  const Case cases[] = {
      {"no equals sign", {"QUOLM_SUPPORT_A"}, true},
      {"no name", {"=value"}, true},
      {"one bad among good ones", {"QUOLM_SUPPORT_A=1", "QUOLM_SUPPORT_B"}, true},
      {"empty value", {"QUOLM_SUPPORT_A="}, false},
      {"equals sign in the value", {"QUOLM_SUPPORT_A=b=c"}, false},
  };
  ::setenv("QUOLM_SUPPORT_KEPT", "yes", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) {
      EXPECT_THROW((void)environment_with(c.overrides), std::invalid_argument);
    } else {
      const auto env = environment_with(c.overrides);
      EXPECT_THAT(env, ::testing::Contains(c.overrides.front()));
      EXPECT_THAT(env, ::testing::Contains("QUOLM_SUPPORT_KEPT=yes")) << "the rest of the environment stays";
    }
  }
  ::unsetenv("QUOLM_SUPPORT_KEPT");
}

}  // namespace
}  // namespace quolm::testing
