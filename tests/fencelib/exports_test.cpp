// What all nine exports share: the version, the engine session's failure codes, loading by
// another process (fencectl), and concurrent calls from threads and processes.
#include "platform/test_overrides/test_overrides.hpp"
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "tests/fencelib/kill_switch_fixture.hpp"
#include "tests/support/fixture_process.hpp"

#include <cstdio>
#include <thread>

namespace {

using namespace quolm::fencelib::testing;

// Pairs an export, called through a captureless lambda with fixed arguments, with the code it must
// return in each of two session failures. The tests walk the table, so a new export that opens the
// engine needs a row here.
struct Export {
  const char* name;
  DWORD (*call)();
  DWORD open_failed;
  DWORD null_handle;
};

// KillSwitchVersion has no row because it never opens a session. Disable and Status have their own
// open-failure codes, 1335 and 1336, while the rest share 1337. With a null handle, Status answers
// 1, the same as when nothing is installed.
const Export kExports[] = {
    {"KillSwitchActivate", [] { return KillSwitchActivate(u"/bin/sh", u"/bin/sh"); }, 1337, 6},
    {"KillSwitchDisable", [] { return KillSwitchDisable(); }, 1335, 6},
    {"KillSwitchPermitAdapter", [] { return KillSwitchPermitAdapter(u"v4", u"10.0.0.1"); }, 1337,
     404},
    {"KillSwitchPermitDns", [] { return KillSwitchPermitDns(u"v4", u"10.0.0.1"); }, 1337, 404},
    {"KillSwitchPermitInterface", [] { return KillSwitchPermitInterface(1); }, 1337, 404},
    {"KillSwitchPermitLan", [] { return KillSwitchPermitLan(); }, 1337, 404},
    {"KillSwitchRemoveLan", [] { return KillSwitchRemoveLan(); }, 1337, 404},
    {"KillSwitchStatus", [] { return KillSwitchStatus(); }, 1336, 1},
};

class Exports : public KillSwitchTest {
 protected:
  // Runs fencectl against this test's engine; yields what it printed, or "exit N".
  std::string fencectl(std::vector<std::string> args) {
    // The argument list is taken by value, so putting the program path in front leaves the
    // caller's list alone.
    args.insert(args.begin(), FENCECTL);
    auto run = quolm::testing::run_to_end(
        args, quolm::testing::environment_with({"QUOLM_TEST_FWP_DIR=" + folder_.path()}));
    // A non-zero exit hides the output, so an export's own error code can be checked only when
    // fencectl itself exits with 0.
    if (run.exit_code != 0) return "exit " + std::to_string(run.exit_code);
    return run.output;
  }
};

TEST_F(Exports, VersionIsTwoWithoutTouchingTheEngine) {
  EXPECT_EQ(KillSwitchVersion(), 2u);
  standin::set_state_folder("/nonexistent/quolm-fwp");
  EXPECT_EQ(KillSwitchVersion(), 2u);
  // The real folder has to be back before state() reads it, here and again in TearDown.
  standin::set_state_folder(folder_.path());
  EXPECT_TRUE(state().calls.empty());
}

TEST_F(Exports, EngineThatCannotBeOpenedGivesEachExportsOwnCode) {
  standin::set_state_folder("/nonexistent/quolm-fwp");  // the engine's service is not running
  ::testing::internal::CaptureStderr();
  // Every call fails before a session exists, so the rows need no set-up and cannot affect one
  // another.
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.call(), e.open_failed);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  standin::set_state_folder(folder_.path());
  EXPECT_TRUE(state().providers.empty());
}

TEST_F(Exports, NullEngineHandleGivesEachExportsOwnCodeAndChangesNothing) {
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  for (const auto& e : kExports) {
    SCOPED_TRACE(e.name);
    standin::arm_null_handle();
    // Taken after arming and just before the call, so the difference between the two snapshots
    // belongs to this export alone.
    const auto calls_before = state().calls;
    EXPECT_EQ(e.call(), e.null_handle);
    auto calls_after = state().calls;
    // The activation above guarantees that the entry exists, which at() on the const map relies
    // on. The open count may grow by one; it is then erased from both maps so that the rest can be
    // compared for equality.
    EXPECT_EQ(calls_after["FwpmEngineOpen0"], calls_before.at("FwpmEngineOpen0") + 1);
    calls_after.erase("FwpmEngineOpen0");
    auto expected = calls_before;
    expected.erase("FwpmEngineOpen0");
    EXPECT_EQ(calls_after, expected);  // no other platform call
  }
  // The base set is 36 filters. The count also shows that KillSwitchDisable, which is among the
  // rows, removed nothing.
  EXPECT_EQ(state().filters.size(), 36u);
}

TEST_F(Exports, AnotherProcessArmsAndDisarmsThroughFencectl) {
  if (!quolm::platform::kTestOverrides) {
    GTEST_SKIP() << "fencectl finds this test's engine only through a test-build override";
  }
  const std::string app(standin::utf8(app_path_).value());
  const std::string service(standin::utf8(service_path_).value());
  EXPECT_EQ(fencectl({"KillSwitchVersion"}), "2\n");
  EXPECT_EQ(fencectl({"KillSwitchStatus"}), "1\n");
  EXPECT_EQ(fencectl({"KillSwitchActivate", app, service}), "0\n");
  EXPECT_TRUE(armed());
  EXPECT_EQ(KillSwitchStatus(), 0u);
  EXPECT_EQ(fencectl({"KillSwitchPermitInterface", "0x10"}), "0\n");
  EXPECT_EQ(filters_named(u"QuolmVPN allow interface").at(0).conditions.at(0).value.number, 16u);
  // A bad address reaches the export, whose code 87 is printed with exit 0. Arguments that
  // fencectl itself rejects, such as a missing address or -1 for an interface, give exit 2
  // instead, and a library that cannot be loaded gives exit 3.
  EXPECT_EQ(fencectl({"KillSwitchPermitDns", "v4", "not-an-ip"}), "87\n");
  EXPECT_EQ(fencectl({"KillSwitchDisable"}), "0\n");
  EXPECT_FALSE(armed());
  EXPECT_EQ(fencectl({"KillSwitchNoSuchExport"}), "exit 2");
  EXPECT_EQ(fencectl({"KillSwitchPermitDns", "v4"}), "exit 2");
  EXPECT_EQ(fencectl({"KillSwitchPermitInterface", "-1"}), "exit 2");
  EXPECT_EQ(fencectl({"--library", "/nonexistent/libfencelib.so", "KillSwitchVersion"}), "exit 3");
  // Loading and unloading the library, many times over, changed nothing by itself.
  const auto before = state().calls;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fencectl({"KillSwitchVersion"}), "2\n");
  EXPECT_EQ(state().calls, before);
}

TEST_F(Exports, ConcurrentThreadsEachUseTheirOwnSession) {
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  constexpr int kCalls = 10;
  auto worker = [] {
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(KillSwitchPermitDns(u"v4", u"192.0.2.1"), 0u);
  };
  std::thread a(worker);
  std::thread b(worker);
  a.join();
  b.join();
  // Two threads times ten calls times two filters per call makes 40. Repeating the same address
  // adds new filters instead of reusing the old ones, so a lost update would show as a lower
  // count.
  EXPECT_EQ(filters_named(u"QuolmVPN allow custom DNS").size(), 2u * 2u * kCalls);
}

TEST_F(Exports, ConcurrentProcessesLoseNoUpdate) {
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  constexpr int kChildren = 2;
  constexpr int kCalls = 12;
  ASSERT_TRUE(quolm::fwp::testing::run_in_children(kChildren, [] {
    // Failures are counted and returned because a test expectation that failed inside a child
    // process would not be recorded in the parent.
    int failures = 0;
    for (int i = 0; i < kCalls; ++i) failures += KillSwitchPermitDns(u"v6", u"2001:db8::53") != 0;
    return failures;
  }));
  EXPECT_EQ(filters_named(u"QuolmVPN allow custom DNS").size(), 2u * kChildren * kCalls);
  // One session for the activation plus one for each of the 2 * 12 calls makes 25.
  EXPECT_EQ(state().counters.sessions_opened, 1u + kChildren * kCalls);
}

}  // namespace
