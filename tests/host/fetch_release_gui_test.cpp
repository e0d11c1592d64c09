#include <gtest/gtest.h>

#include "custom-plugins/http/bridge_plugin.hpp"
#include "tests/host/gui_harness.hpp"
#include "manifest/permissions.hpp"
#include "tests/http/engine_support.hpp"
#include "tests/support/loopback_ports.hpp"

// The interface's HTTP client, built by Vite (frontend/vite.fetch-release.config.ts).
const quolm::manifest::AssetTable& fetch_release_assets();

namespace quolm::host {
namespace {

using testing::run_scenario;
using testing::ScenarioRun;

// The interface's own client over the real page bridge and HTTP bridge, against an HTTPS
// provider on loopback: after 200 requests, whatever became of them, the web view's resource
// table is back at its starting size.
TEST(FetchRelease, TwoHundredRequestsLeaveNothingInTheResourceTable) {
  http::testing::Provider provider(
      nlohmann::json{{"/v3/ok", {{"body", R"({"data":1})"}, {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Type", "application/json"})})}}},
                     {"/v3/missing", {{"status", 404}, {"reason", "Not Found"}, {"body", R"({"message":"nope"})"}}}},
      "127.0.0.1");
  http::testing::trust(provider);
  const quolm::testing::RefusingPort closed;
  ScenarioRun scenario(fmt::format("base=https%3A%2F%2F127.0.0.1%3A{}&closed=https%3A%2F%2F127.0.0.1%3A{}",
                                   provider.port(), closed.port()));
  scenario.assets = &fetch_release_assets();
  // The bridge's scope admits the provider's API server; here that server is on loopback.
  scenario.configure_host = [](HostOptions& options) {
    const std::string api = fmt::format("https://{}/*", manifest::provider_hosts().api);
    for (auto& [id, lists] : options.manifest.permissions.command_scopes) {
      if (lists.allow == std::vector<nlohmann::json>{nlohmann::json{{"url", api}}}) {
        lists.allow = {nlohmann::json{{"url", "https://127.0.0.1:*/*"}}};
      }
    }
  };
  scenario.configure_builder = [](framework::AppBuilder& builder) { builder.plugin(http::init_http_bridge(nullptr)); };
  scenario.commands = [](framework::Invoke& invoke, GtkHost&) {
    if (invoke.command != "resource_table_size") return false;
    invoke.resolver.resolve(invoke.caller.webview->resources().size());
    return true;
  };
  auto run = run_scenario(scenario);
  ASSERT_TRUE(run.finished);
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["outcomes"], (nlohmann::json{{"200", 160}, {"refused: nope", 20}, {"network", 20}})) << r.dump();
  EXPECT_EQ(r["after"], r["before"]);
  EXPECT_EQ(provider.requests().size(), 180u);
}

}  // namespace
}  // namespace quolm::host
