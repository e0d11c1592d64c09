/*
 * Checks how the state of the tunnel service is polled, compared and turned into events for the
 * interface. The watcher tests replace query and sleep with closures that feed one answer per poll
 * and ask for a stop inside the last query, so tunnel_watcher_loop runs on the test's own thread
 * and ends without real waiting. Accepted switches and states told by other senders reach the loop
 * through the app, and can change what the next poll reports. The refresh tests expect a report on
 * each call; the query tests read registry files or a fake registry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/thread/thread_name.hpp"
#include "src/ipc/windows_ipc/tunnel_query.hpp"
#include "src/ipc/windows_ipc/tunnel_watcher.hpp"
#include "src/ipc/wireguard_ipc/app_emit.hpp"
#include "tests/fakes/fake_service_registry.hpp"
#include "tests/ipc/wireguard_ipc/support/command_harness.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::windows_ipc {
namespace {

using testing::CommandHarness;
using testing::EventRecord;
using ::testing::ElementsAre;
using State = TunnelServiceState;

// The watcher and the refresh command report a state as two events, "wireguard-info" first and
// "tunnel-status" second. The payloads are compared as exact JSON text.
const EventRecord kInfoTrue{"wireguard-info", R"({"status":true})"};
const EventRecord kInfoFalse{"wireguard-info", R"({"status":false})"};
const EventRecord kTunnelTrue{"tunnel-status", "true"};
const EventRecord kTunnelFalse{"tunnel-status", "false"};

// Runs the watcher over a scripted sequence of answers, then stops it.
struct ScriptedWatcher {
  explicit ScriptedWatcher(std::vector<State> s) : script(std::move(s)) {}
  std::vector<State> script;
  std::size_t next = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  std::stop_source stop;

  // Good for one run: afterwards next stands at the end of the script and the stop stays
  // requested. The script needs at least one answer. The closures hold this object by pointer,
  // which works because the loop returns before run does.
  void run(framework::App& app) {
    TunnelWatcherOptions options;
    options.query = [this] {
      // at() throws if the loop polls again after the stop, instead of reading past the end of the
      // script.
      const State state = script.at(next++);
      // The stop comes while the last query is still running, so its answer must still be handled.
      // The loop also sleeps once more, which is why six answers give six sleeps.
      if (next == script.size()) stop.request_stop();
      return state;
    };
    options.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    options.stop = stop.get_token();
    tunnel_watcher_loop(app, options);
  }
};

TEST(TunnelWatcher, ReportsEachObservedChangeOnce) {
  CommandHarness h;
  // The first NotRunning is reported because nothing was known before it. The second is silent,
  // the failure is skipped, the first Running is a change, the second is silent, and the last
  // NotRunning is a change: three reports from six answers.
  ScriptedWatcher w({State::NotRunning, State::NotRunning, State::QueryFailed, State::Running, State::Running,
                     State::NotRunning});
  w.run(h.app());
  EXPECT_THAT(h.events(), ElementsAre(kInfoFalse, kTunnelFalse, kInfoTrue, kTunnelTrue, kInfoFalse, kTunnelFalse));
  EXPECT_EQ(w.sleeps, std::vector<std::chrono::milliseconds>(6, kTunnelPollInterval));  // a pause after every query
  EXPECT_THAT(h.messages(kTunnelWatcherTarget),
              ElementsAre("tunnel watcher: tunnel service running = false",
                          "tunnel watcher: tunnel service running = true",
                          "tunnel watcher: tunnel service running = false"));
}

TEST(TunnelWatcher, FailedQueriesBetweenEqualStatesSendNothing) {
  struct Case {
    const char* name;
    std::vector<State> script;
    std::vector<EventRecord> want;
  };
  // A failed query neither sends anything nor clears what was known, so Running, QueryFailed,
  // Running makes one report and not two.
  const std::vector<Case> cases = {
      {"only failures", {State::QueryFailed, State::QueryFailed}, {}},
      {"failure between two running", {State::Running, State::QueryFailed, State::Running}, {kInfoTrue, kTunnelTrue}},
      {"failure before the first answer", {State::QueryFailed, State::Running}, {kInfoTrue, kTunnelTrue}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    ScriptedWatcher w(c.script);
    w.run(h.app());
    EXPECT_EQ(h.events(), c.want);
  }
}

// The tunnel can go up and down again between two polls: after an accepted switch, the first
// state that matches it is reported even when it equals the last report, and only once.
TEST(TunnelWatcher, ReportsTheStateAnAcceptedSwitchAskedForOnce) {
  struct Step {
    State answer;
    // No value means that no switch was accepted, while false means that switching off was. For
    // the first step it is applied before the loop starts, and for later ones in the sleep before
    // their query.
    std::optional<bool> accepted_before = std::nullopt;  // the switch accepted before this query began
    std::optional<bool> accepted_during = std::nullopt;  // ... while this query ran
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<EventRecord> want;
  };
  // In the last case the first Running is reported, then "off" is accepted before the second query
  // and "on" during it. The second answer, Running, does not match "off" and sends nothing. The
  // third matches "on" and is reported again, which uses up the request, so the fourth is silent.
  // A request that arrives during a query has to wait, because that answer may describe the time
  // before the switch.
  const std::vector<Case> cases = {
      {"off while the last report was off",
       {{State::NotRunning}, {State::NotRunning, false}, {State::NotRunning}},
       {kInfoFalse, kTunnelFalse, kInfoFalse, kTunnelFalse}},
      {"on while the tunnel still starts: reported when it runs, not before",
       {{State::NotRunning}, {State::NotRunning, true}, {State::Running}, {State::Running}},
       {kInfoFalse, kTunnelFalse, kInfoTrue, kTunnelTrue}},
      {"a failed query leaves the request for the next",
       {{State::NotRunning}, {State::QueryFailed, false}, {State::NotRunning}},
       {kInfoFalse, kTunnelFalse, kInfoFalse, kTunnelFalse}},
      {"a request that came during a query waits for the next query",
       {{State::NotRunning}, {State::NotRunning, std::nullopt, false}},
       {kInfoFalse, kTunnelFalse}},
      {"a later request replaces an earlier one",
       {{State::Running}, {State::Running, false, true}, {State::Running}, {State::Running}},
       {kInfoTrue, kTunnelTrue, kInfoTrue, kTunnelTrue}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    // This is the object that the loop looks at too, found through the app's state, so accepting a
    // switch here is seen by the watcher.
    const auto requests = tunnel_switch_request(h.app().state());
    std::size_t next = 0;
    std::stop_source stop;
    TunnelWatcherOptions options;
    auto accept = [&](std::optional<bool> running) {
      // Tests whether there is a value, not what it is, so an accepted "off" gets through.
      if (running) requests->accepted(*running);
    };
    // No sleep comes before the first query, so its request has to be handed over here.
    accept(c.steps.front().accepted_before);
    options.query = [&] {
      const Step& step = c.steps.at(next++);
      // The loop has started this query but does not have the answer yet, which is what makes the
      // switch fall within it.
      accept(step.accepted_during);
      if (next == c.steps.size()) stop.request_stop();
      return step.answer;
    };
    options.sleep = [&](std::chrono::milliseconds) {
      // The query has already moved next on, so it names the coming step. The loop sleeps after
      // the last step as well, and the bound keeps that from reading past the end.
      if (next < c.steps.size()) accept(c.steps[next].accepted_before);
    };
    options.stop = stop.get_token();
    tunnel_watcher_loop(h.app(), options);
    EXPECT_EQ(h.events(), c.want);
  }
}

// Another sender can tell the interface a state the watcher never polled: a configuration the
// service took says "up" at once, and the tunnel may go again (its service killed) before the next
// poll. The watcher's next answer is judged against what the interface was told last.
TEST(TunnelWatcher, JudgesChangesAgainstTheLastStateTheInterfaceWasTold) {
  struct Case {
    const char* name;
    // This sender emits "wireguard-info" alone, so what it tells appears in the expected list
    // without a "tunnel-status" beside it.
    bool told;             // sent by another sender after the first poll
    bool refused = false;  // ... but the web view refused it
    std::vector<EventRecord> want;
  };
  // Both polls answer NotRunning. Told "up" in between, the interface is wrong, so the second poll
  // reports down again although the watcher itself saw no change. Told "down", it already agrees.
  // A refused event never reached it and so must not count as told.
  const std::vector<Case> cases = {
      {"told up, still down: reported down again",
       true,
       false,
       {kInfoFalse, kTunnelFalse, kInfoTrue, kInfoFalse, kTunnelFalse}},
      {"told down, still down: nothing more", false, false, {kInfoFalse, kTunnelFalse, kInfoFalse}},
      {"telling up refused: the interface still shows down", true, true, {kInfoFalse, kTunnelFalse}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    TunnelWatcherOptions options;
    std::size_t polls = 0;
    std::stop_source stop;
    options.query = [&] {
      if (++polls == 2) stop.request_stop();
      return State::NotRunning;
    };
    options.sleep = [&](std::chrono::milliseconds) {
      // The loop also sleeps after the second poll, and telling the state again there would add an
      // event.
      if (polls != 1) return;
      if (c.refused) h.refuse_events("no web view");
      wireguard_ipc::emit_wireguard_info(h.app(), c.told);
    };
    options.stop = stop.get_token();
    tunnel_watcher_loop(h.app(), options);
    EXPECT_EQ(h.events(), c.want);
  }
}

TEST(TunnelWatcher, AChangeIsNotRepeatedWhenItsEventsWereRefused) {
  CommandHarness h;
  h.refuse_events("no web view");
  // Both answers are Running, so a report tried again after the refusal would show up as a second
  // error line.
  ScriptedWatcher w({State::Running, State::Running});
  w.run(h.app());
  // One error line for the refused "wireguard-info"; the refused "tunnel-status" is silent.
  EXPECT_THAT(h.messages(wireguard_ipc::kEmitTarget), ElementsAre("Emit Wireguard no web view"));
}

TEST(RefreshTunnelStatus, ReportsKnownStatesEveryTimeAndAnswersNull) {
  struct Case {
    const char* name;
    TunnelQuery query;
    std::vector<EventRecord> want;
  };
  const std::vector<Case> cases = {
      {"running", [] { return State::Running; }, {kInfoTrue, kTunnelTrue}},
      {"not running", [] { return State::NotRunning; }, {kInfoFalse, kTunnelFalse}},
      {"query failed", [] { return State::QueryFailed; }, {}},
      {"blocking job failed", []() -> State { throw std::runtime_error("pool gone"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    // The second round has the same answer and must send the same events. Unlike the watcher, the
    // command does not compare with what was sent before, so an interface that asks gets the state
    // even if it has not changed.
    for (int round = 0; round < 2; ++round) {
      h.clear_events();
      const auto answer = h.call("refresh_tunnel_status", nlohmann::json::object(),
                                 [&](framework::Invoke i) { refresh_tunnel_status(std::move(i), c.query); });
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.json, "null");
      EXPECT_EQ(h.events(), c.want);
    }
  }
}

TEST(RefreshTunnelStatus, RefusedEventsLeaveTheAnswerAlone) {
  CommandHarness h;
  h.refuse_events("closed");
  const auto answer = h.call("refresh_tunnel_status", nlohmann::json::object(), [](framework::Invoke i) {
    refresh_tunnel_status(std::move(i), [] { return State::Running; });
  });
  // A refused event ends in the log and does not turn the command's answer into an error.
  EXPECT_EQ(answer.json, "null");
  EXPECT_THAT(h.messages(wireguard_ipc::kEmitTarget), ElementsAre("Emit Wireguard closed"));
}

TEST(QueryTunnelService, ReadsTheServiceRegistry) {
  const testing::TempDir registry;
  const auto folder = registry.path();
  ::setenv("QUOLM_TEST_SERVICE_REGISTRY", folder.c_str(), 1);
  const auto entry = folder / "WireGuardTunnel$QuolmVPN.json";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    State want;
  };
  // A missing entry is a known answer, since the service is then not installed, while an entry
  // that cannot be parsed says nothing either way. A service that is still starting does not count
  // as running. The running entry names this test's own process id, which belongs to a live
  // process.
  const std::vector<Case> cases = {
      {"not installed", std::nullopt, State::NotRunning},
      {"running", R"({"state":"running","pid":)" + std::to_string(::getpid()) + R"(,"binary_path":"/usr/bin/tunnel"})",
       State::Running},
      {"starting", R"({"state":"start_pending","pid":0})", State::NotRunning},
      {"stopped", R"({"state":"stopped","pid":0})", State::NotRunning},
      {"unreadable entry", "{not json", State::QueryFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the case before. For the first case there is none, which remove does not
    // treat as an error.
    std::filesystem::remove(entry);
    if (c.file) std::ofstream(entry) << *c.file;
    EXPECT_EQ(query_tunnel_service(), c.want);
  }
  // With the folder itself gone, there is nothing to ask. That must not be mistaken for a folder
  // without this entry, which means NotRunning.
  std::filesystem::remove_all(folder);  // no service manager at all
  EXPECT_EQ(query_tunnel_service(), State::QueryFailed);
}

TEST(QueryTunnelService, OnlyAMissingServiceIsNotRunning) {
  using platform::ServiceOpenFailure;
  using platform::ServiceState;
  const std::string name(kTunnelServiceName);
  struct Case {
    const char* name;
    std::optional<testing::FakeServiceRegistry::Service> service;
    std::optional<ServiceOpenFailure> open_fault;
    State want;
  };
  // A Service{} is installed but has no status to give, so the query fails. Being denied access is
  // a failure too, because the service may well exist and run. Paused is a known state, and it
  // counts as not running.
  const std::vector<Case> cases = {
      {"running", testing::FakeServiceRegistry::Service{{{ServiceState::kRunning, 7}}, {}}, {}, State::Running},
      {"paused", testing::FakeServiceRegistry::Service{{{ServiceState::kPaused, 7}}, {}}, {}, State::NotRunning},
      {"not installed", std::nullopt, {}, State::NotRunning},
      {"status unreadable", testing::FakeServiceRegistry::Service{}, {}, State::QueryFailed},
      {"access denied", std::nullopt, ServiceOpenFailure::kAccessDenied, State::QueryFailed},
      {"no manager", std::nullopt, ServiceOpenFailure::kManager, State::QueryFailed},
      {"other open failure", std::nullopt, ServiceOpenFailure::kService, State::QueryFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeServiceRegistry registry;
    if (c.service) registry.install(name, *c.service);
    if (c.open_fault) registry.fail_open(name, *c.open_fault);
    // Passing the fake's opener replaces the platform's way of opening a service, so this test
    // needs no registry files or environment setting.
    EXPECT_EQ(query_tunnel_service(registry.opener()), c.want);
  }
}

// The Linux registry's own access denied: an entry file this user may not read. Root reads any
// file, so as root the query runs in a child that has dropped to an unprivileged user.
TEST(QueryTunnelService, AnEntryItMayNotReadIsAFailedQuery) {
  const testing::TempDir registry;
  const auto& folder = registry.path();
  // Execute permission lets another user pass through the folder to the entry. Without it the
  // child could be stopped at the folder, and the test would not show a denial by the entry
  // itself.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
  ::setenv("QUOLM_TEST_SERVICE_REGISTRY", folder.c_str(), 1);
  const auto entry = folder / "WireGuardTunnel$QuolmVPN.json";
  std::ofstream(entry) << R"({"state":"running","pid":4242,"binary_path":"/usr/bin/tunnel"})";
  // Comes after the write, since a user other than root could not open the file for writing any
  // more.
  std::filesystem::permissions(entry, std::filesystem::perms::none);

  // The open's failure (15: none) and the query's state, packed for an exit code.
  const auto probe = [] {
    // State times 16 plus failure: a state of 2 with a failure of 1 gives 33. An exit code keeps 8
    // bits, so both values must stay below 16, and a failure must not be 15 itself, which means
    // that the open succeeded.
    const auto opened = platform::open_service(std::string(kTunnelServiceName));
    const int failure = opened ? 15 : static_cast<int>(opened.error());
    return static_cast<int>(query_tunnel_service()) * 16 + failure;
  };
  const int want = static_cast<int>(State::QueryFailed) * 16 + static_cast<int>(platform::ServiceOpenFailure::kAccessDenied);
  if (::geteuid() != 0) {
    EXPECT_EQ(probe(), want);
  } else {
    // Giving up root cannot be undone, so a child does it and the tests that follow keep their
    // rights.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      constexpr uid_t kNobody = 65534;
      // The groups go first, because a process that is no longer root may not change them. Both
      // exits use _exit, so the child runs no destructors or exit handlers and leaves the
      // temporary folder to the parent.
      if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(255);
      ::_exit(probe());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this has to hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), want);
  }
}

TEST(WatcherThreadName, IsCutVisiblyToThePlatformLimit) {
  // Linux allows 15 characters and a closing null. "quolm-tunnel-wa" has exactly 15, and a name
  // that fits, like "short", is left as it is.
  EXPECT_EQ(platform::visible_thread_name(kTunnelWatcherThread), "quolm-tunnel-wa");
  EXPECT_EQ(platform::visible_thread_name("quolm-status-watcher"), "quolm-status-wa");
  EXPECT_EQ(platform::visible_thread_name("short"), "short");
  std::string seen;
  // The name is set on a thread of its own, so the test runner's thread keeps its name. The join
  // makes sure that seen is written before it is compared.
  std::thread([&] {
    platform::set_current_thread_name(kTunnelWatcherThread);
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seen = name;
  }).join();
  EXPECT_EQ(seen, "quolm-tunnel-wa");
}

}  // namespace
}  // namespace quolm::windows_ipc
