// The transport retry rule against real peers: the first connection reaches one fake tunnel
// service and every later one a second, so each attempt's answer is scripted by its own server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/proto/client_support.hpp"
#include "tests/ipc/wireguard_ipc/support/command_harness.hpp"
#include "src/ipc/wireguard_ipc/app_emit.hpp"
#include "src/ipc/wireguard_ipc/wireguard.hpp"

namespace quolm::wireguard_ipc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandHarness;
using testing::EventRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps the tunnel target's lines above trace level and puts the level name in front, so a test
// can compare severity and text as one string, such as "WARN ping_service: ...".
std::vector<std::string> tunnel_lines(const CommandHarness& h) {
  std::vector<std::string> out;
  for (const auto& r : h.logs()) {
    if (r.target == kTarget && r.level != log::Level::kTrace) {
      out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    }
  }
  return out;
}

// Connection n goes to servers[min(n, last)].
proto::Connector routed_connector(asio::any_io_executor executor, std::vector<std::string> sockets,
                                  std::shared_ptr<std::atomic<int>> connections) {
  return [executor, sockets, connections]() -> asio::awaitable<proto::ConnectResult> {
    // The old value is taken and the counter raised in one atomic step, before the open, so failed
    // opens count too. With two sockets, the first connection has n = 0 and goes to index 0, the
    // second goes to index 1, and a third has min(2, 1) = 1 and stays there. The list must not be
    // empty, or size() - 1 would wrap around.
    const auto n = static_cast<std::size_t>((*connections)++);
    auto pipe = platform::open_pipe_once(executor, sockets[std::min(n, sockets.size() - 1)]);
    if (!pipe) co_return tl::unexpected(pipe.error().text);
    co_return std::unique_ptr<platform::ByteStream>(std::move(*pipe));
  };
}

// The numbers are gRPC status codes. In the table below, 14, 4, 10 and 2 on the first attempt lead
// to a second one, while 13, 12 and 1 are answered at once.
json failing(int code, const std::string& message) { return {{"code", code}, {"message", message}}; }
json replying(json reply) { return {{"reply", std::move(reply)}}; }

TEST(TransportRetry, CodeSequences) {
  testing::FakeService first;
  testing::FakeService second;
  first.start();
  second.start();
  const std::string unavailable = "The service is currently unavailable";
  struct Case {
    const char* name;
    // The command is what the interface invokes; the method is the service call it leads to, and
    // the key under which both servers are scripted. Two commands share getStatus.
    std::string command;
    std::string method;
    json first;
    json second;
    int connections;  // = calls: every attempt after a transport code comes on a new connection
    // The complete expected log above trace level, so an empty list also states that a failure
    // without a retry logs nothing there.
    std::vector<std::string> lines;
    bool ok;
    // A failed get_wireguard_status still answers with a whole status object, the error text in
    // its message field, whereas the other commands answer with the bare text as a JSON string.
    std::string answer;
    std::vector<EventRecord> events;
  };
  // The warning carries the fixed description of the status code, not the server's message: "first
  // down" appears in no expected line. The error line and the answer carry the second attempt's
  // own message, so "second down" appears in both. The second attempt is final even when its code
  // would have allowed a retry, as in the first case, where both servers answer 14.
  const std::vector<Case> cases = {
      {"unavailable twice", "ping_service", "getStatus", failing(14, "first down"), failing(14, "second down"), 2,
       {"WARN ping_service: transport error (" + unavailable + "), rebuilding channel and retrying once",
        "ERROR ping_service: retry failed: second down"},
       false, R"("second down")", {}},
      {"deadline, then a reply", "get_wireguard_status", "getStatus", failing(4, "slow"), replying({{"status", true}}),
       2,
       {"WARN get_wireguard_status: transport error (Deadline expired before operation could complete), rebuilding "
        "channel and retrying once"},
       true, R"({"status":true,"message":null,"heartbeat":false,"kill_switch":null})",
       {{"wireguard-info", R"({"status":true})"}}},
      {"aborted, then stats", "get_tunnel_stats", "getTunnelStats", failing(10, "x"), replying({{"rx_bytes", 7}}), 2,
       {"WARN get_tunnel_stats: transport error (The operation was aborted), rebuilding channel and retrying once"},
       true,
       R"({"connected":false,"last_handshake_age_seconds":0,"has_handshake":false,"rx_bytes":7,"tx_bytes":0,"endpoint":null,"peer_public_key":null})",
       {}},
      {"unknown, then a reply", "ping_service", "getStatus", failing(2, "?"), replying({{"status", false}}), 2,
       {"WARN ping_service: transport error (Unknown error), rebuilding channel and retrying once"}, true, "null", {}},
      {"unavailable, then not found", "get_tunnel_stats", "getTunnelStats", failing(14, "a"), failing(5, "b"), 2,
       {"WARN get_tunnel_stats: transport error (" + unavailable + "), rebuilding channel and retrying once",
        "ERROR get_tunnel_stats: retry failed: b"},
       false, R"("b")", {}},
      {"both status calls fail", "get_wireguard_status", "getStatus", failing(14, "a"), failing(14, "b"), 2,
       {"WARN get_wireguard_status: transport error (" + unavailable + "), rebuilding channel and retrying once",
        "ERROR get_wireguard_status: retry failed: b"},
       false, R"({"status":false,"message":"b","heartbeat":false,"kill_switch":null})", {}},
      {"internal is not retried", "ping_service", "getStatus", failing(13, "internal"), replying({}), 1, {}, false,
       R"("internal")", {}},
      {"unimplemented is not retried", "get_wireguard_status", "getStatus", failing(12, "nope"), replying({}), 1, {},
       false, R"({"status":false,"message":"nope","heartbeat":false,"kill_switch":null})", {}},
      {"cancelled is not retried", "get_tunnel_stats", "getTunnelStats", failing(1, "stop"), replying({}), 1, {},
       false, R"("stop")", {}},
      {"an empty message stays empty", "ping_service", "getStatus", failing(14, ""), failing(14, ""), 2,
       {"WARN ping_service: transport error (" + unavailable + "), rebuilding channel and retrying once",
        "ERROR ping_service: retry failed: "},
       false, R"("")", {}},
  };
  // Keyed by the same names as the table; at() below throws if a case names a command that is not
  // listed here.
  const std::map<std::string, testing::Command> commands = {
      {"ping_service", ping_service}, {"get_wireguard_status", get_wireguard_status}, {"get_tunnel_stats", get_tunnel_stats}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    first.script({{c.method, c.first}});
    second.script({{c.method, c.second}});
    // Both services run through all the cases and their records keep growing, so each case
    // compares the growth since this point rather than the totals.
    const auto first_before = first.recorded().size();
    const auto second_before = second.recorded().size();
    // A new counter for each case sends its first connection to the first service again. The
    // harness is new as well, so events and log lines start empty.
    auto connections = std::make_shared<std::atomic<int>>(0);
    CommandHarness h;
    auto& app = h.app();
    // Built by hand instead of through setup_ipc_state, so that the routed connector takes the
    // place of the real one. It must be managed by the app before the command is invoked.
    auto state = std::make_shared<utils::IpcState>(
        *utils::build_ipc_endpoint(), app.runtime().tasks(),
        routed_connector(app.runtime().tasks(), {first.socket(), second.socket()}, connections));
    app.state().manage(state);

    const auto answer = h.call(c.command, json::object(), commands.at(c.command));
    EXPECT_EQ(answer.ok, c.ok);
    // Compared as parsed JSON, so the order of keys and the spacing do not matter here, while
    // event payloads are compared as exact text.
    EXPECT_EQ(json::parse(answer.json), json::parse(c.answer));
    EXPECT_EQ(h.events(), c.events);
    EXPECT_EQ(tunnel_lines(h), c.lines);
    EXPECT_EQ(connections->load(), c.connections);
    // The first service sees a single call in every case: a retry must not go back over the old
    // connection. The second sees one call if a retry was due and otherwise none, which leaves its
    // scripted reply unused.
    EXPECT_EQ(first.recorded().size() - first_before, 1u);
    EXPECT_EQ(second.recorded().size() - second_before, c.connections == 2 ? 1u : 0u);

    // The cache keeps the client of the last attempt: the next command opens no connection.
    h.call("remove_all_config", json::object(), remove_all_config);
    EXPECT_EQ(connections->load(), c.connections);
    utils::reset_ipc_client(*state);  // before the application drops its runtime
  }
}

// Three other commands get the same code 14 that makes the commands above retry. They must fail at
// once and also leave the cached client in place.
TEST(TransportRetry, OnlyTheRuleDropsTheClient) {
  testing::FakeService first;
  testing::FakeService second;
  first.start();
  second.start();
  first.script({{"getConfiguration", failing(14, "down")},
                {"getInitialState", failing(14, "down")},
                {"setKillSwitch", failing(14, "down")}});
  auto connections = std::make_shared<std::atomic<int>>(0);
  CommandHarness h;
  auto& app = h.app();
  auto state = std::make_shared<utils::IpcState>(
      *utils::build_ipc_endpoint(), app.runtime().tasks(),
      routed_connector(app.runtime().tasks(), {first.socket(), second.socket()}, connections));
  app.state().manage(state);
  EXPECT_FALSE(h.call("get_wireguard_configuration", json::object(), get_wireguard_configuration).ok);
  EXPECT_FALSE(h.call("get_initial_state", json::object(), get_initial_state).ok);
  EXPECT_FALSE(h.call("set_kill_switch", {{"status", true}}, set_kill_switch).ok);
  // The first command opened the connection, and the two after it reused the client although a
  // call on it had just failed with Unavailable. A dropped client would have shown up as a second
  // connection, routed to the second service.
  EXPECT_EQ(connections->load(), 1);
  // Three commands, three calls: none was repeated on the same connection either, which the
  // connection count alone would not reveal.
  EXPECT_EQ(first.recorded().size(), 3u);
  EXPECT_THAT(second.recorded(), IsEmpty());
  utils::reset_ipc_client(*state);
}

// The program's own set-up: IpcState over the real connector, so every new connection opens the
// service pipe again and runs the pipe-server check again.
TEST(TransportRetry, EachNewConnectionRunsThePipeServerCheck) {
  testing::TempDir dir;
  testing::SigningKit kit(dir.path(), "Halvorn Ltd. Code Signing");
  fs::create_directories(dir / "registry");
  const fs::path binary = dir / "svc";
  // A copy in the temporary directory is signed, so the fixture binary that other tests use stays
  // as it is.
  fs::copy_file(testing::fixture_binary("fake_tunnel_service"), binary);
  kit.sign(binary);
  const std::string socket = (dir / "service.sock").string();
  ::setenv("QUOLM_TEST_SERVICE_SOCKET", socket.c_str(), 1);
  ::setenv("QUOLM_TEST_SERVICE_REGISTRY", (dir / "registry").c_str(), 1);
  ::setenv("QUOLM_TEST_TRUST_ANCHOR", kit.ca_pem().c_str(), 1);
  ::setenv("QUOLM_TEST_SERVICE_SIGNER", "Halvorn Ltd.", 1);
  ::setenv("QUOLM_TEST_SERVICE_THUMBPRINT", kit.thumbprint().c_str(), 1);
  // The stream is a temporary that is closed at the end of this statement, so the script is
  // completely on disk before the service starts. It is the only answer for getStatus, so the
  // first attempt and the retry both fail with "flaky".
  std::ofstream(dir / "script.json") << json{{"getStatus", failing(14, "flaky")}}.dump();
  testing::FixtureProcess service;
  // The service gets the same socket and registry directory that the environment variables above
  // give to the client side, so the check looks for it where it is registered.
  service.start({binary.string(), "--socket", socket, "--script", (dir / "script.json").string(), "--registry",
                 (dir / "registry").string()});

  CommandHarness h;
  // Must come after the environment is set and before the command, which needs the state to be in
  // place.
  utils::setup_ipc_state(h.app());
  const auto answer = h.call("ping_service", json::object(), ping_service);
  EXPECT_EQ(answer.json, R"("flaky")");
  const auto checks = h.messages("quolm_desktop_app_lib::ipc::windows_ipc::server_auth");
  // Other lines under this target are ignored; the line with the pipe's process id stands for one
  // run of the check.
  const auto pid_lines = std::count_if(checks.begin(), checks.end(),
                                       [](const std::string& m) { return m.starts_with("server_auth: pipe pid="); });
  EXPECT_EQ(pid_lines, 2);  // two connections, two checks
  EXPECT_THAT(tunnel_lines(h), ElementsAre(::testing::StartsWith("WARN ping_service: transport error"),
                                           "ERROR ping_service: retry failed: flaky"));
  // The client goes first here too, while the harness still holds the application and its runtime.
  utils::reset_ipc_client(*h.app().try_state<utils::IpcState>());
}

}  // namespace
}  // namespace quolm::wireguard_ipc
