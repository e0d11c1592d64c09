// The status watcher on its own thread and runtime against real peers, with short timings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <asio/this_coro.hpp>

#include "src/ipc/wireguard_ipc/status_watcher.hpp"
#include "src/ipc/wireguard_ipc/wireguard.hpp"
#include "tests/ipc/wireguard_ipc/support/command_harness.hpp"
#include "tests/proto/client_support.hpp"
#include "tests/support/eventually.hpp"

namespace quolm::wireguard_ipc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CommandHarness;
using testing::EventRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const EventRecord kUp{"service-reachable", "true"};
const EventRecord kDown{"service-reachable", "false"};
EventRecord kill_switch(bool on) { return {"kill-switch-status", on ? "true" : "false"}; }

// Dials the socket on the executor of whoever connects (the watcher's own runtime), counting.
proto::Connector dial(std::string socket, std::shared_ptr<std::atomic<int>> connections) {
  return [socket, connections]() -> asio::awaitable<proto::ConnectResult> {
    // Counted before the open, so a dial that fails counts as well. The stopped-service test
    // relies on this: it never gets a pipe, yet compares this count with the number of failure
    // lines.
    ++*connections;
    auto pipe = platform::open_pipe_once(co_await asio::this_coro::executor, socket);
    if (!pipe) co_return tl::unexpected(pipe.error().text);
    co_return std::unique_ptr<platform::ByteStream>(std::move(*pipe));
  };
}

// Runs the watcher on a thread of its own until the test ends.
class Watcher {
 public:
  Watcher(framework::App& app, StatusWatcherOptions options) {
    // The token has to be in the options before they are moved into the thread, since nothing can
    // reach them afterwards.
    options.stop = stop_.get_token();
    thread_ = std::thread([&app, options = std::move(options)]() mutable { run_status_watcher(app, std::move(options)); });
  }
  ~Watcher() {
    // The stop request must come before the join, or the join would wait on a watcher that keeps
    // reconnecting. Once the destructor returns, no further event, log line or connection can come
    // from this watcher.
    stop_.request_stop();
    thread_.join();
  }

 private:
  std::stop_source stop_;
  std::thread thread_;
};

// Each test gets a fresh harness and a fresh count. Watchers are locals of the test body, so they
// are joined before the harness, which their thread emits into by reference, is destroyed.
class StatusWatcherTest : public ::testing::Test {
 protected:
  StatusWatcherOptions options(const std::string& socket) {
    StatusWatcherOptions o;
    // The first value is the longest silence allowed on an open stream: 400 ms is what the log
    // reports as "no heartbeat within 0.4s".
    o.timing = {400ms, 50ms};
    // The option is a factory that returns a connector, not the connector itself. Every connector
    // it makes shares the fixture's counter, so the count runs across reconnects.
    o.connector = [this, socket] { return dial(socket, connections); };
    return o;
  }

  // The first `count` events, waiting for them at most a few seconds.
  std::vector<EventRecord> first_events(std::size_t count) {
    // Counts from the start of the recording, not from the previous call, so a later call with a
    // larger count returns the earlier events again. A timeout is reported but does not end the
    // test; the matcher then shows what did arrive.
    EXPECT_TRUE(h.wait_for_events(count, 10s)) << "only " << h.events().size() << " events";
    auto events = h.events();
    // More events than asked for may have arrived and are cut off. The minimum matters when fewer
    // came, because a plain resize to count would pad the list with empty records.
    events.resize(std::min(events.size(), count));
    return events;
  }

  // Selects by log target alone, whatever the level, so an empty result means the watcher logged
  // nothing at all under that target.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : h.logs()) {
      if (r.target == kTarget) out.push_back(r.message);
    }
    return out;
  }

  CommandHarness h;
  std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0);
};

TEST_F(StatusWatcherTest, AStoppedServiceIsReportedUnreachableOnEveryAttempt) {
  testing::TempDir dir;
  {
    Watcher watcher(h.app(), options((dir / "nobody.sock").string()));
    EXPECT_THAT(first_events(3), ElementsAre(kDown, kDown, kDown));
  }
  // Read after the inner block has joined the watcher. While it runs, a connection may already be
  // counted whose failure line is not yet written, and the equality below would not hold.
  const auto lines = warnings();
  ASSERT_GE(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_THAT(line, StartsWith("watch_status connect failed: status: Unavailable, message: "));
  EXPECT_EQ(static_cast<std::size_t>(connections->load()), lines.size());  // one new connection per attempt
}

TEST_F(StatusWatcherTest, ItemsAreSignsOfLifeAndCarryTheKillSwitch) {
  testing::FakeService service;
  service.script({{"watchStatus",
                   {{"items", {{{"status", true}}, {{"kill_switch", false}}, {{"heartbeat", true}, {"kill_switch", true}}}}}}});
  service.start();
  {
    Watcher watcher(h.app(), options(service.socket()));
    // One true comes from the accepted call, then each item adds a true of its own, followed by
    // its kill switch value if it has one. The three items give true, then true and kill switch
    // false, then true and kill switch true; the end of the stream adds the false, seven events in
    // all.
    EXPECT_THAT(first_events(7), ElementsAre(kUp, kUp, kUp, kill_switch(false), kUp, kill_switch(true), kDown));
  }
  EXPECT_THAT(warnings(), IsEmpty());  // a normal end is not logged
}

TEST_F(StatusWatcherTest, ASilentStreamTimesOutAndTheWatcherReconnects) {
  testing::FakeService service;
  service.script({{"watchStatus", {{"hold", true}}}});
  service.start();
  {
    Watcher watcher(h.app(), options(service.socket()));
    // The held stream sends no item, so the only true in a pass comes from the accepted call. The
    // false follows when the silence limit runs out, and the second true belongs to the next pass.
    EXPECT_THAT(first_events(3), ElementsAre(kUp, kDown, kUp));
  }
  // Contains rather than an exact list, because the second pass may also time out before the
  // watcher is stopped.
  EXPECT_THAT(warnings(), ::testing::Contains("watch_status: no heartbeat within 0.4s; treating service as unreachable"));
  EXPECT_GE(connections->load(), 2);  // the second pass made a channel of its own
}

TEST_F(StatusWatcherTest, ATrailersOnlyOkIsAnAcceptedCallThatEnds) {
  testing::TempDir dir;
  const std::string socket = (dir / "raw.sock").string();
  testing::FixtureProcess server;
  server.start({testing::fixture_binary("raw_h2_server").string(), "--socket", socket, "--scenario", "trailers_only_ok"});
  {
    Watcher watcher(h.app(), options(socket));
    // Two full passes: each accepted call reports true, and its immediate end reports false. As
    // with any normal end, no line is logged.
    EXPECT_THAT(first_events(4), ElementsAre(kUp, kDown, kUp, kDown));
  }
  EXPECT_THAT(warnings(), IsEmpty());
}

// A reply whose head already carries the failure is a failed call: one "service-reachable" false
// and one "connect failed" line per attempt, never true first (the interface would flicker).
TEST_F(StatusWatcherTest, AFailingHeadIsAFailedCallNotAnAcceptedStream) {
  struct Case {
    const char* name;
    std::string raw_scenario;  // empty: the grpc++ service refusing the stream
    std::string want;          // start of each "watch_status connect failed: " line
  };
  const Case cases[] = {
      {"trailers-only error", "trailers_only_error", "status: PermissionDenied, message: \"no way\""},
      {"compressed head", "gzip",
       "status: Unimplemented, message: \"Content is compressed with `gzip` which isn't supported\""},
      {"reset before the head", "rst_refused",
       "status: Unavailable, message: \"http2 error: stream reset: REFUSED_STREAM\""},
      {"grpc++ service refusing", "", "status: FailedPrecondition, message: \"not now\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's watcher was joined at the end of its inner block, so nothing late can
    // slip in after these three resets.
    h.clear_events();
    h.clear_logs();
    connections->store(0);
    testing::TempDir dir;
    testing::FixtureProcess raw;
    testing::FakeService service;
    std::string socket;
    if (c.raw_scenario.empty()) {
      // Code 9 is FailedPrecondition in gRPC, the name the expected line starts with.
      service.script({{"watchStatus", {{"code", 9}, {"message", "not now"}}}});
      service.start();
      socket = service.socket();
    } else {
      socket = (dir / "raw.sock").string();
      raw.start({testing::fixture_binary("raw_h2_server").string(), "--socket", socket, "--scenario", c.raw_scenario});
    }
    {
      Watcher watcher(h.app(), options(socket));
      EXPECT_THAT(first_events(2), ElementsAre(kDown, kDown));
    }
    // Every pass that connected has finished: one event and one line each.
    const auto passes = static_cast<std::size_t>(connections->load());
    // The whole recording is compared, not only the first two events. With three connections there
    // must be exactly three false events and three lines, so a stray true or a doubled false in a
    // later pass fails too.
    EXPECT_EQ(h.events(), std::vector<EventRecord>(passes, kDown));
    const auto lines = warnings();
    EXPECT_EQ(lines.size(), passes);
    for (const auto& line : lines) EXPECT_THAT(line, StartsWith("watch_status connect failed: " + c.want));
  }
}

TEST_F(StatusWatcherTest, AServiceKilledMidStreamIsUnreachableUntilItReturns) {
  testing::FakeService service;
  service.script({{"watchStatus", {{"items", {{{"kill_switch", true}}}}, {"hold", true}}}});
  service.start();
  // No inner block here: the watcher has to keep running while the service is killed and started
  // again. The log is therefore read while it may still grow, and only its first line is checked.
  Watcher watcher(h.app(), options(service.socket()));
  EXPECT_THAT(first_events(3), ElementsAre(kUp, kUp, kill_switch(true)));
  service.process().kill();
  // The first false is the broken stream, the second a failed attempt to reconnect. Waiting for
  // the second means the pass with the broken stream is over and has logged its line.
  EXPECT_THAT(first_events(5), ElementsAre(kUp, kUp, kill_switch(true), kDown, kDown));
  const auto lines = warnings();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("watch_status stream error: status: "));
  service.start();
  EXPECT_TRUE(h.wait_for_events(h.events().size() + 3, 10s));
  // The script sends one kill switch item per stream, so a second such event can only come from a
  // new stream to the restarted service.
  EXPECT_THAT(h.events(), ::testing::Contains(kill_switch(true)).Times(::testing::Ge(2)));
}

TEST_F(StatusWatcherTest, ARefusedPipeServerGetsNoRequest) {
  testing::FakeService service;
  service.start();  // not registered as the tunnel service
  testing::TempDir registry;
  ::setenv("QUOLM_TEST_SERVICE_SOCKET", service.socket().c_str(), 1);
  ::setenv("QUOLM_TEST_SERVICE_REGISTRY", registry.path().c_str(), 1);
  auto o = options(service.socket());
  o.connector = {};  // the program's own connector with its pipe-server check
  {
    Watcher watcher(h.app(), o);
    EXPECT_THAT(first_events(2), ElementsAre(kDown, kDown));
  }
  const auto refused = h.messages("quolm_desktop_app_lib::ipc::connector");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused[0], "pipe server auth failed: OpenService(QuolmVPNService) failed");
  // at(0) throws on an empty list and so fails the test, where an index would be undefined
  // behaviour.
  EXPECT_THAT(warnings().at(0), StartsWith("watch_status connect failed: status: Unavailable, message: \"untrusted pipe "
                                           "server: OpenService(QuolmVPNService) failed\""));
  // The service is running and listening on that socket, so an empty record means the connection
  // was given up before any request was sent.
  EXPECT_THAT(service.recorded(), IsEmpty());
}

TEST_F(StatusWatcherTest, AnEndpointThatCannotBeBuiltSendsNothing) {
  auto o = options("/nonexistent.sock");
  // Atomic because the watcher's thread increments it while this one polls it. It is declared
  // outside the inner block so that it outlives the watcher, whose options refer to it.
  std::atomic<int> builds{0};
  o.build_endpoint = [&]() -> tl::expected<proto::Endpoint, std::string> {
    ++builds;
    return tl::unexpected(std::string("Error: invalid format"));
  };
  {
    Watcher watcher(h.app(), o);
    // No event is expected, so the test waits on the build count instead. Three builds show that
    // the watcher tries again after a failure rather than giving up.
    ASSERT_TRUE(quolm::testing::eventually([&] { return builds >= 3; }));
  }
  EXPECT_THAT(h.events(), IsEmpty());
  EXPECT_THAT(warnings().at(0), "status watcher: connector build failed: Error: invalid format");
  EXPECT_EQ(connections->load(), 0);
}

}  // namespace
}  // namespace quolm::wireguard_ipc
