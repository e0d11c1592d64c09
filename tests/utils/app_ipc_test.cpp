/*
 * Tests the shared IPC client against a fake service on a Unix socket. Setup puts an IpcState in
 * the registry, get_ipc_client() hands out clients that share its channel, and after
 * reset_ipc_client() the next request gets a new one. The attempts counter, passed to the
 * connector, shows when a connection is really tried.
 */
#include "src/utils/app_ipc.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/proto/client_support.hpp"
#include "tests/support/log_capture.hpp"

namespace quolm::utils {
namespace {

constexpr const char* kTarget = "quolm_desktop_app_lib::utils::app_ipc";

TEST(IpcEndpoint, PlaceholderAndSettings) {
  auto endpoint = build_ipc_endpoint();
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->scheme, "http");
  EXPECT_EQ(endpoint->authority, "localhost");
  EXPECT_EQ(endpoint->request_timeout, std::chrono::seconds(20));
  EXPECT_EQ(endpoint->keepalive_interval, std::chrono::seconds(5));
  EXPECT_EQ(endpoint->keepalive_timeout, std::chrono::seconds(20));
  EXPECT_TRUE(endpoint->keepalive_while_idle);
}

class IpcStateTest : public ::testing::Test {
 protected:
  // Connects through the fake service's socket instead of the real endpoint, and returns the state
  // that setup_ipc_state() left in the registry.
  std::shared_ptr<IpcState> setup() {
    setup_ipc_state(registry, rt.executor(), testing::unix_connector(rt.executor(), service.socket(), attempts));
    return registry.try_get<IpcState>();
  }

  testing::LogCapture capture{log::Level::kInfo};
  testing::FakeService service;
  testing::Runtime rt;  // outlives the channels kept in the registry
  framework::StateRegistry registry;
  std::shared_ptr<std::atomic<int>> attempts = std::make_shared<std::atomic<int>>(0);
};

TEST_F(IpcStateTest, SetupRegistersAndLogsWithoutConnecting) {
  auto state = setup();
  ASSERT_TRUE(state);
  EXPECT_EQ(capture.messages(kTarget), std::vector<std::string>{"IPC connection established and state injected."});
  auto client = get_ipc_client(*state);  // service stopped: still a client
  EXPECT_EQ(attempts->load(), 0);
  // The service was never started, so this first call is what triggers the single attempt, and it
  // fails as unavailable.
  auto reply = rt.run(client.getStatus({}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, proto::Code::kUnavailable);
  EXPECT_EQ(attempts->load(), 1);
}

TEST_F(IpcStateTest, ConcurrentFirstUseBuildsOneClient) {
  auto state = setup();
  std::vector<std::optional<proto::WireguardClient>> got(16);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the vector needs no lock; join() makes the slots
  // visible to the checks below.
  for (auto& slot : got) threads.emplace_back([&slot, &state] { slot = get_ipc_client(*state); });
  for (auto& t : threads) t.join();
  for (const auto& c : got) EXPECT_TRUE(c->channel() == got.front()->channel());
}

TEST_F(IpcStateTest, ResetGivesANewChannelAndOldCopiesKeepWorking) {
  service.script({{"getStatus", {{"delay_ms", 200}, {"reply", {{"status", true}}}}}});
  service.start();
  auto state = setup();
  reset_ipc_client(*state);  // empty: no change
  auto old_client = get_ipc_client(*state);
  auto in_flight = asio::co_spawn(rt.executor(), old_client.getStatus({}), asio::use_future);
  // Of the 200 ms the reply is delayed, about 50 have passed here, so the reset falls while the
  // call is in flight.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  reset_ipc_client(*state);
  auto fresh = get_ipc_client(*state);
  EXPECT_FALSE(fresh.channel() == old_client.channel());
  auto old_reply = in_flight.get();
  ASSERT_TRUE(old_reply) << old_reply.error().to_string();
  EXPECT_TRUE(old_reply->status);
  EXPECT_TRUE(rt.run(fresh.getStatus({})));
  EXPECT_EQ(attempts->load(), 2);  // the new channel opened its own connection
}

}  // namespace
}  // namespace quolm::utils
