#include <gtest/gtest.h>

#include "framework/args.hpp"
#include "tests/host/gui_harness.hpp"

// The interface's bridge client and stores, built by Vite (frontend/vite.contract.config.ts).
const quolm::manifest::AssetTable& contract_assets();

namespace quolm::host {
namespace {

using testing::run_scenario;
using testing::ScenarioRun;

// Both sides of the page bridge, each real: the host's bootstrap and event delivery, and the
// interface's client, event subscriptions and stores. Their test doubles follow the same contract.
TEST(InterfaceContract, NativeEventsAndAnInvokeReachTheInterfaceStores) {
  const nlohmann::json configuration = {
      {"config",
       {{"interface",
         {{"private_key", "cHJpdmF0ZQ=="}, {"address", {"10.0.0.2/32"}}, {"dns", {"10.0.0.1"}}, {"listen_port", 0}}},
        {"mtu", 1420}}}};
  ScenarioRun scenario("contract=1");
  scenario.assets = &contract_assets();
  scenario.commands = [&](framework::Invoke& invoke, GtkHost& host) {
    if (invoke.command == "contract_emit") {
      EXPECT_TRUE(host.app().emit("service-reachable", nlohmann::json(true)));
      EXPECT_TRUE(host.app().emit("wireguard-info", nlohmann::json{{"status", true}}));
      invoke.resolver.resolve(nullptr);
      return true;
    }
    if (invoke.command == "get_wireguard_configuration") {
      invoke.resolver.resolve(configuration);
      return true;
    }
    return false;
  };
  auto run = run_scenario(scenario);
  ASSERT_TRUE(run.finished);
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["before"], (nlohmann::json{{"reachability", "connecting"}, {"tunnel", false}}));
  EXPECT_EQ(r["after"], (nlohmann::json{{"reachability", "connected"}, {"tunnel", true}}));
  EXPECT_EQ(r["raw"], nlohmann::json::array({true}));
  EXPECT_EQ(r["configuration"], configuration);
  EXPECT_EQ(r["rejection"], "refused by the service");
}

}  // namespace
}  // namespace quolm::host
