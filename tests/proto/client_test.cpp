/*
 * Runs the WireGuard client end to end over a Unix socket against a scripted service process. A
 * test sets the script that the next calls will meet, runs client coroutines on the runtime, and
 * checks the replies, the error codes and texts, or the requests the service recorded. The shared
 * attempt counter shows what the replies can't: whether calls reused one connection or the channel
 * connected again.
 */
#include "proto/wireguard_client.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "tests/proto/client_support.hpp"
#include "tests/support/eventually.hpp"

namespace quolm::proto {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeService;
using testing::Runtime;

// Members are destroyed in reverse order, so the runtime's threads are joined before the service
// and its folder go.
class ClientTest : public ::testing::Test {
 protected:
  // Each call makes a new channel with its own connection; copies of the returned client share
  // that channel. The connector adds to the fixture's counter, so a test that counts attempts
  // should call this once.
  WireguardClient client(Endpoint endpoint = {}) {
    return WireguardClient(Channel(rt.executor(), endpoint, testing::unix_connector(rt.executor(), service.socket(), attempts)));
  }

  FakeService service;
  Runtime rt;
  std::shared_ptr<std::atomic<int>> attempts = std::make_shared<std::atomic<int>>(0);
};

// Nothing is scripted for getStatus, and the call must still succeed with a reply equal to a
// default Response.
TEST_F(ClientTest, EmptyReplyGivesDefaults) {
  service.start();
  auto c = client();
  auto reply = rt.run(c.getStatus({}));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(*reply, Response{});
}

TEST_F(ClientTest, EveryMethodCarriesItsRequestAndReply) {
  // rxBytes is given as text because protobuf's JSON form writes 64-bit integers that way; the
  // number is UINT64_MAX, which a signed or floating-point step would spoil.
  service.script({
      {"toggleVPN", {{"reply", {{"status", true}, {"message", "up"}, {"killSwitch", false}}}}},
      {"getConfiguration", {{"reply", {{"config", {{"publicKey", "pk"}, {"dns", {"a", "b"}}, {"mtu", 1420}}}}}}},
      {"getInitialState", {{"reply", {{"killSwitch", true}, {"autoRestart", false}}}}},
      {"getTunnelStats", {{"reply", {{"connected", true}, {"rxBytes", "18446744073709551615"}}}}},
  });
  service.start();
  auto c = client();

  auto toggled = rt.run(c.toggleVPN(Toggle{true}));
  ASSERT_TRUE(toggled);
  // The kill switch was scripted as false and must arrive as present and false, not as absent.
  EXPECT_EQ(*toggled, (Response{true, "up", false, false}));

  WireGuardConfiguration cfg;
  cfg.endpoint = "198.51.100.7:51820";
  cfg.addresses = {"10.0.0.2/32"};
  cfg.keypair = KeyPair{"spk", "dpk"};
  cfg.location = LocationInfo{"Sweden", "Stockholm"};
  ASSERT_TRUE(rt.run(c.setConfiguration(cfg)));

  OptionalConfigurationRequest opt{OptionalConfiguration{}};
  // An explicit 0 differs from an unset value: it has to show up in the recorded request below.
  opt.config->mtu = 0;
  ASSERT_TRUE(rt.run(c.setOptionalConfiguration(opt)));
  ASSERT_TRUE(rt.run(c.updateConfigurationKeyIP({"k", "10.0.0.2/32", ""})));
  ASSERT_TRUE(rt.run(c.remove({})));
  ASSERT_TRUE(rt.run(c.setKillSwitch(Toggle{false})));
  ASSERT_TRUE(rt.run(c.setAutoConnectOnRestart(Toggle{true})));

  auto config = rt.run(c.getConfiguration({}));
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->config);
  EXPECT_EQ(config->config->dns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(config->config->mtu, 1420);

  auto initial = rt.run(c.getInitialState({}));
  ASSERT_TRUE(initial);
  EXPECT_EQ(*initial, (WireGuardInitialState{true, false}));

  auto stats = rt.run(c.getTunnelStats({}));
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->rx_bytes, UINT64_MAX);

  // Each run() above blocks until its call ends, so the record keeps the order of the calls. Plain
  // fields at their default vanish on the wire: Toggle{false} is recorded as {} and the empty
  // third text of the key update is left out. The optional mtu of 0 stays, since its presence was
  // set.
  const std::vector<std::string> want = {
      R"(toggleVPN {"enabled":true})",
      R"(setConfiguration {"endpoint":"198.51.100.7:51820","addresses":["10.0.0.2/32"],"keypair":{"public_key":"spk","private_key":"dpk"},"location":{"name":"Sweden","location":"Stockholm"}})",
      R"(setOptionalConfiguration {"config":{"mtu":0}})",
      R"(updateConfigurationKeyIP {"private_key":"k","ipv4":"10.0.0.2/32"})",
      "remove {}",
      "setKillSwitch {}",
      R"(setAutoConnectOnRestart {"enabled":true})",
      "getConfiguration {}",
      "getInitialState {}",
      "getTunnelStats {}",
  };
  EXPECT_EQ(service.recorded(), want);
  // Ten calls, one connection.
  EXPECT_EQ(attempts->load(), 1);
}

TEST_F(ClientTest, ServiceStatusReachesTheCaller) {
  // The first message holds a percent sign and a two-byte UTF-8 character, both of which gRPC must
  // escape in its message trailer, so the client has to undo that escaping. The second entry
  // scripts a reply along with a failing code: the caller must get the error and not the reply.
  service.script({{"getStatus", {{"code", 14}, {"message", "tunnel 100% down \xC3\xBC"}}},
                  {"remove", {{"code", 9}, {"message", "no"}, {"reply", {{"status", true}}}}}});
  service.start();
  auto c = client();
  auto reply = rt.run(c.getStatus({}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, Code::kUnavailable);
  EXPECT_EQ(reply.error().message, "tunnel 100% down \xC3\xBC");
  auto removed = rt.run(c.remove({}));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, Code::kFailedPrecondition);
}

// grpc++ sends the details in a binary trailer; they reach the status and its text form.
TEST_F(ClientTest, ServiceStatusCarriesItsDetails) {
  // The values include 0 and 255, so the details must travel as raw bytes; handling them as text
  // would cut or change them.
  const json details = {0, 1, 2, 61, 255, 10};
  service.script({{"setConfiguration", {{"code", 3}, {"message", "bad key"}, {"details", details}}}});
  service.start();
  auto c = client();
  auto reply = rt.run(c.setConfiguration({}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, Code::kInvalidArgument);
  EXPECT_EQ(reply.error().details, (std::vector<std::uint8_t>{0, 1, 2, 61, 255, 10}));
  const std::string text = reply.error().to_string();
  // Only the start is compared, as more text follows the details. The check after it makes sure
  // that the rest doesn't show the same details again under the raw trailer name.
  EXPECT_TRUE(text.starts_with(R"(status: InvalidArgument, message: "bad key", details: [0, 1, 2, 61, 255, 10], )"))
      << text;
  EXPECT_EQ(text.find("grpc-status-details-bin"), std::string::npos) << text;
}

TEST_F(ClientTest, ConcurrentCallsShareOneConnection) {
  // The 50 ms delay keeps early calls open while later ones start, so the calls overlap on the
  // connection.
  service.script({{"getStatus", {{"delay_ms", 50}, {"reply", {{"status", true}}}}}});
  service.start();
  auto c = client();
  std::vector<std::future<CallResult<Response>>> calls;
  for (int i = 0; i < 20; ++i) {
    // The copied client is a temporary that is gone after this statement while its call runs on,
    // so the call must not depend on that object. No connection exists when the loop begins: calls
    // that arrive while the channel is still connecting must wait for that one attempt instead of
    // starting their own, which the count of 1 checks.
    calls.push_back(asio::co_spawn(rt.executor(), WireguardClient(c).getStatus({}), asio::use_future));
  }
  for (auto& f : calls) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(r->status);
  }
  EXPECT_EQ(attempts->load(), 1);
}

TEST_F(ClientTest, MissingServiceFailsEachCallAndRetriesConnecting) {
  // The service isn't started yet, so its socket file doesn't exist and opening it fails. A failed
  // attempt must not be remembered: two calls make two attempts, and the same client succeeds once
  // the service is up.
  auto c = client();
  for (int i = 0; i < 2; ++i) {
    auto reply = rt.run(c.getStatus({}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, Code::kUnavailable);
    EXPECT_EQ(reply.error().message, "No such file or directory (os error 2)");
  }
  EXPECT_EQ(attempts->load(), 2);
  service.start();
  EXPECT_TRUE(rt.run(c.getStatus({})));
}

TEST_F(ClientTest, ReconnectsAfterTheServiceRestarts) {
  service.start();
  auto c = client();
  ASSERT_TRUE(rt.run(c.getStatus({})));
  service.process().kill();
  // The new process listens on the same socket path, which the connector kept, so the old client
  // can reach it.
  service.start();
  // The call that meets the dead connection may fail (the retry rule is the
  // caller's); the channel then connects again by itself.
  auto first = rt.run(c.getStatus({}));
  if (!first) {
    EXPECT_TRUE(rt.run(c.getStatus({})));
  }
  // One connection before the restart and one after it, whether or not the first call failed.
  EXPECT_EQ(attempts->load(), 2);
}

TEST_F(ClientTest, RequestTimeoutGivesCancelled) {
  // The reply would take 3000 ms against a limit of 200 ms, so the client has to end the call
  // itself.
  service.script({{"getStatus", {{"delay_ms", 3000}}}});
  service.start();
  Endpoint endpoint;
  endpoint.request_timeout = 200ms;
  auto c = client(endpoint);
  auto reply = rt.run(c.getStatus({}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, Code::kCancelled);
  EXPECT_EQ(reply.error().message, "Timeout expired");
  // The script changes while the service runs. The 200 ms limit still holds for the next call, so
  // it passes only if the delay is gone.
  service.script({});
  EXPECT_TRUE(rt.run(c.getStatus({})));  // same connection still usable
  EXPECT_EQ(attempts->load(), 1);
}

// One timer serves the time limits of all calls on a channel: each stalled
// call still ends at its own limit, whatever ended before it.
TEST_F(ClientTest, EveryStalledCallTimesOutAtItsOwnLimit) {
  // Only getStatus is delayed; toggleVPN answers at once and can check the channel before and
  // after the stalled calls.
  service.script({{"getStatus", {{"delay_ms", 5000}}}});
  service.start();
  Endpoint endpoint;
  endpoint.request_timeout = 1s;  // room for the quick calls on a loaded machine
  auto c = client(endpoint);
  ASSERT_TRUE(rt.run(c.toggleVPN({})));  // ends in time; the timer was set for it
  std::vector<std::future<CallResult<Response>>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(asio::co_spawn(rt.executor(), WireguardClient(c).getStatus({}), asio::use_future));
    // Spaces the starts, so that the limits fall at about 1.0, 1.15 and 1.3 s after the first
    // start. The timer has to be set again after each expiry: a call it forgot would get its reply
    // after 5 s and fail the check below.
    std::this_thread::sleep_for(150ms);
  }
  for (auto& f : stalled) {
    auto reply = f.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, Code::kCancelled);
    EXPECT_EQ(reply.error().message, "Timeout expired");
  }
  EXPECT_TRUE(rt.run(c.toggleVPN({})));
  EXPECT_EQ(attempts->load(), 1);
}

TEST_F(ClientTest, UnansweredKeepAliveGivesUnavailable) {
  // The reply takes 100 ms, two keep-alive intervals of 50 ms, so the first call is open while
  // pings are due and must survive them.
  service.script({{"getStatus", {{"delay_ms", 100}}}});
  service.start();
  Endpoint endpoint;
  endpoint.keepalive_interval = 50ms;
  endpoint.keepalive_timeout = 300ms;
  endpoint.request_timeout = 10s;
  auto c = client(endpoint);
  ASSERT_TRUE(rt.run(c.getStatus({})));
  ::kill(service.process().pid(), SIGSTOP);
  // A stopped process keeps its socket open but answers nothing, so only the missing ping reply
  // can reveal it. That takes about 50 + 300 ms, far below the 10 s request limit, which would
  // give Cancelled instead.
  auto reply = rt.run(c.getStatus({}));
  ::kill(service.process().pid(), SIGCONT);
  // Checked after SIGCONT, because a failing ASSERT leaves the test at once and would leave the
  // service stopped.
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, Code::kUnavailable);
  EXPECT_EQ(reply.error().message, "connection error: keep-alive timed out");
  EXPECT_TRUE(rt.run(c.getStatus({})));
  // The timed-out connection is given up, so the last call needed a second one.
  EXPECT_EQ(attempts->load(), 2);
}

TEST_F(ClientTest, WatchStatusStreamsItemsThenEnds) {
  service.script({{"watchStatus", {{"items", {{{"status", true}}, {{"heartbeat", true}, {"killSwitch", true}}}}}}});
  service.start();
  auto c = client();
  // The closure is a temporary that lives until the end of this statement. run() blocks until the
  // coroutine has finished, so its captures by reference stay valid throughout.
  auto items = rt.run([&]() -> asio::awaitable<std::vector<Response>> {
    std::vector<Response> out;
    auto stream = co_await c.watchStatus({});
    if (!stream) co_return out;
    for (;;) {
      auto item = co_await stream->next();
      // next() has three outcomes: an error, an empty optional at the stream's end, or an item.
      // Both of the first two end the loop; the size check below catches a stream that broke off
      // early.
      if (!item || !*item) break;
      out.push_back(**item);
    }
    co_return out;
  }());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].status);
  EXPECT_EQ(items[1].kill_switch, true);
}

// grpc++ answers a refused stream with a trailers-only reply: the call itself
// fails with the service's status, and the channel serves the next call.
TEST_F(ClientTest, WatchStatusRefusedByTheServiceFailsTheCall) {
  service.script({{"watchStatus", {{"code", 9}, {"message", "tunnel 100% busy"}, {"details", {7, 0}}}}});
  service.start();
  auto c = client();
  // Turns the stream into a plain bool, so only the error leaves the coroutine and the stream
  // itself stays inside it.
  auto refused = rt.run([&]() -> asio::awaitable<CallResult<bool>> {
    auto stream = co_await c.watchStatus({});
    if (!stream) co_return tl::unexpected(std::move(stream.error()));
    co_return true;
  }());
  ASSERT_FALSE(refused) << "the call was accepted";
  EXPECT_EQ(refused.error().code, Code::kFailedPrecondition);
  EXPECT_EQ(refused.error().message, "tunnel 100% busy");
  EXPECT_EQ(refused.error().details, (std::vector<std::uint8_t>{7, 0}));
  EXPECT_TRUE(rt.run(c.getStatus({})));
  EXPECT_EQ(attempts->load(), 1);
}

TEST_F(ClientTest, DroppedStreamIsResetAndChannelStaysUsable) {
  // The hold keeps the stream open after its one item, so it can end only from the client's side.
  service.script({{"watchStatus", {{"items", {{{"status", true}}}}, {"hold", true}}}});
  service.start();
  auto c = client();
  auto first = rt.run([&]() -> asio::awaitable<bool> {
    // The stream is a local of the coroutine: co_return destroys it while the service still holds
    // it open, and that must cancel it at the service.
    auto stream = co_await c.watchStatus({});
    if (!stream) co_return false;
    auto item = co_await stream->next();
    co_return item && *item && (*item)->status;
  }());
  EXPECT_TRUE(first);
  EXPECT_TRUE(rt.run(c.getStatus({})));
  (void)quolm::testing::eventually([&] {
    // The service notes the cancellation in its own time, so the record is polled.
    const auto lines = service.recorded();
    return std::find(lines.begin(), lines.end(), "watchStatus-cancelled {}") != lines.end();
  });
  // Read again after the wait, so the assertion judges the latest record whether the wait
  // succeeded or ran out.
  const auto lines = service.recorded();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "watchStatus-cancelled {}"), lines.end());
  EXPECT_EQ(attempts->load(), 1);
}

// One stream larger than the stream's and the connection's receive windows: the client refills
// both as it reads, so every item arrives whole and in order, and the connection serves on.
TEST_F(ClientTest, StreamLargerThanTheWindowsArrivesWhole) {
  constexpr int kItems = 24;
  constexpr std::size_t kItemSize = 768 * 1024;  // 18 MiB in all
  json items = json::array();
  // Each item is filled with its own letter, from 'a' for item 0 to 'x' for item 23, so a lost,
  // swapped or mixed item shows.
  for (int i = 0; i < kItems; ++i) items.push_back({{"message", std::string(kItemSize, static_cast<char>('a' + i))}});
  service.script({{"watchStatus", {{"items", items}}}});
  service.start();
  auto c = client();
  auto messages = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
    using namespace asio::experimental::awaitable_operators;
    std::vector<std::string> out;
    auto stream = co_await c.watchStatus({});
    if (!stream) co_return out;
    // A window never refilled stalls the stream: fail then instead of at the test's time-out.
    asio::steady_timer limit(co_await asio::this_coro::executor, 60s);
    for (;;) {
      // The first to finish wins and the other is cancelled: index 0 is the pull, index 1 the
      // timer. The timer is set once before the loop, so its 60 s cover the whole stream and not
      // each item.
      auto raced = co_await (stream->next() || limit.async_wait(asio::use_awaitable));
      if (raced.index() == 1) break;
      auto& item = std::get<0>(raced);
      if (!item || !*item) break;
      out.push_back((*item)->message.value_or(""));
    }
    co_return out;
  }());
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) {
    SCOPED_TRACE(i);
    // Compared inside EXPECT_TRUE, so a failure doesn't print two texts of 768 KiB.
    EXPECT_TRUE(messages[i] == std::string(kItemSize, static_cast<char>('a' + i)));
  }
  EXPECT_TRUE(rt.run(c.getStatus({})));
  EXPECT_EQ(attempts->load(), 1);
}

TEST_F(ClientTest, PullCanBeCancelledByTheCaller) {
  // Held open with no items, so a pull has nothing to return.
  service.script({{"watchStatus", {{"hold", true}}}});
  service.start();
  auto c = client();
  auto outcome = rt.run([&]() -> asio::awaitable<std::string> {
    using namespace asio::experimental::awaitable_operators;
    auto stream = co_await c.watchStatus({});
    if (!stream) co_return "no stream";
    asio::steady_timer limit(co_await asio::this_coro::executor, 100ms);
    // The operator waits for both sides to finish after cancelling the loser. A pull that ignored
    // the cancellation would therefore keep run() blocked, even though the timer had already won.
    auto raced = co_await (stream->next() || limit.async_wait(asio::use_awaitable));
    co_return raced.index() == 1 ? "timer" : "item";
  }());
  EXPECT_EQ(outcome, "timer");
}

}  // namespace
}  // namespace quolm::proto
