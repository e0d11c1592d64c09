// The tunnel commands against the fake tunnel service (grpc++ in its own process).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "src/ipc/windows_ipc/tunnel_watcher.hpp"
#include "src/ipc/wireguard_ipc/app_emit.hpp"
#include "src/ipc/wireguard_ipc/wireguard.hpp"
#include "tests/ipc/wireguard_ipc/support/command_harness.hpp"
#include "tests/proto/client_support.hpp"

namespace quolm::wireguard_ipc {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::EventRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The table is built on first use and then shared. Looking up a name that is not in it with at()
// throws std::out_of_range, so a misspelled command stops the test instead of passing quietly. Two
// tests below loop over the whole table, so a command added here that takes arguments also needs
// them in the if chains of those two loops.
const std::map<std::string, testing::Command>& commands() {
  static const std::map<std::string, testing::Command> table = {
      {"set_wireguard_configuration", set_wireguard_configuration},
      {"set_wireguard_status", set_wireguard_status},
      {"activate_network_extension", activate_network_extension},
      {"ping_service", ping_service},
      {"get_wireguard_status", get_wireguard_status},
      {"get_tunnel_stats", get_tunnel_stats},
      {"get_wireguard_configuration", get_wireguard_configuration},
      {"get_initial_state", get_initial_state},
      {"update_wireguard_configuration", update_wireguard_configuration},
      {"set_wireguard_optional", set_wireguard_optional},
      {"set_kill_switch", set_kill_switch},
      {"set_auto_connect_startup", set_auto_connect_startup},
      {"remove_all_config", remove_all_config},
  };
  return table;
}

// The private key is a recognisable text, so a test can find it in the recorded request and search
// the log lines for it. In this notation a list of name and value pairs becomes an object, while
// the single strings in braces under addresses and dns become arrays of one element.
const json kConfiguration = {
    {"endpoint", "192.0.2.10:51820"},
    {"addresses", {"10.64.0.2/32"}},
    {"keypair", {{"public_key", "PUB"}, {"private_key", "PRIVATE-KEY-NEVER-LOGGED"}}},
    {"dns", {"10.64.0.1"}},
    {"location", {{"name", "Oslo"}, {"location", "NO"}}},
};

// The fake service and one IpcState whose connector dials it directly (the pipe-server check has
// tests of its own below), counting connections.
class TunnelCommands : public ::testing::Test {
 public:
  // The service starts before its socket is handed to the connector. The endpoint is asserted
  // before it is dereferenced; if that assertion fails, gtest skips the test body. Managing the
  // IpcState is what lets the commands run at all: without it they are rejected, as the last test
  // in this namespace shows.
  void SetUp() override {
    service.start();
    auto& app = h.app();
    auto endpoint = utils::build_ipc_endpoint();
    ASSERT_TRUE(endpoint);
    app.state().manage(std::make_shared<utils::IpcState>(
        *endpoint, app.runtime().tasks(), testing::unix_connector(app.runtime().tasks(), service.socket(), connections)));
  }

  // The application drops its runtime before its state: let the client's channel go first.
  void TearDown() override {
    // gtest runs TearDown even when SetUp stopped at its endpoint assertion, and in that case no
    // state was managed, so the state is looked up with try_state and the reset is skipped when
    // there is none.
    if (auto state = h.app().try_state<utils::IpcState>()) utils::reset_ipc_client(*state);
  }

  // Runs a command through the harness with the function the table holds for that name. Arguments
  // default to an empty object, which is a call without any keys, not a null.
  framework::InvokeResponse call(const std::string& name, json args = json::object()) {
    return h.call(name, std::move(args), commands().at(name));
  }

  // "LEVEL message" of the tunnel commands' and emitters' lines.
  std::vector<std::string> lines() const {
    // Lines logged under other targets are dropped, so a case can list its expected lines in full
    // without depending on what the client or the harness logs. An ERROR record with message "x"
    // comes out as "ERROR x".
    std::vector<std::string> out;
    for (const auto& r : h.logs()) {
      if (r.target == kTarget || r.target == kEmitTarget) out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    }
    return out;
  }

  // The methods the service received, in order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& line : service.recorded()) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }

  // Members are destroyed in reverse order, so the fake service goes before this harness and the
  // app that holds the managed state.
  CommandHarness h;
  testing::FakeService service;
  std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0);
};

// One row of the outcome tables, read by check(). Rows are filled by position, so the order of
// these fields must match every table below. The events and lines are complete expected lists: an
// extra event or log line fails the row just as a missing one does.
struct Outcome {
  const char* name;
  std::string command;
  json args;
  // Maps a service method name to what the fake does when it is called, built with replying() or
  // failing(). An empty object scripts nothing, as in the network extension row.
  json script;
  // Tells whether the command itself succeeded, not whether the service agreed: a reply with
  // status false still arrives with ok true, and only a call that failed gives false.
  bool ok;
  // Compared as exact text when ok is true, so member order and the null fields count; compared as
  // parsed JSON when ok is false.
  std::string answer;
  std::vector<EventRecord> events;
  std::vector<std::string> lines;
};

// Declared ahead because the tests call it before its definition. It is a free function, which is
// why the fixture keeps its members public.
void check(TunnelCommands& t, const Outcome& c);

// The full answer for a service reply that held just a status: the absent message and kill_switch
// come back as null and the absent heartbeat as false. kRefused is the same with status false.
constexpr const char* kAccepted = R"({"status":true,"message":null,"heartbeat":false,"kill_switch":null})";
constexpr const char* kRefused = R"({"status":false,"message":null,"heartbeat":false,"kill_switch":null})";
const EventRecord kInfoTrue{"wireguard-info", R"({"status":true})"};

// Scripts a call that ends with a gRPC status instead of a reply. The code is the numeric gRPC
// status, for example 14 for Unavailable, which the test of the full status below sees by name in
// the log.
json failing(int code, const std::string& message) { return {{"code", code}, {"message", message}}; }
// Wraps the reply so that the fake can tell it from a failure: a reply of status false becomes
// {"reply":{"status":false}}, which is still a successful call.
json replying(json reply) { return {{"reply", std::move(reply)}}; }

// Both commands report a refusal as an ERROR line and a wireguard-error event while the answer
// stays ok. If the reply has no message, the event and the log use a fallback text of the command,
// yet the answer keeps null; an empty message counts as present and is passed on empty. An
// accepted configuration emits wireguard-info, but an accepted switch emits nothing, because its
// status follows through watchStatus.
TEST_F(TunnelCommands, ConfigurationAndSwitchingOutcomes) {
  const std::vector<Outcome> cases = {
      {"configuration accepted", "set_wireguard_configuration", {{"config", kConfiguration}},
       {{"setConfiguration", replying({{"status", true}})}}, true, kAccepted, {kInfoTrue},
       {"TRACE set_wireguard_configuration: called"}},
      {"configuration refused without a message", "set_wireguard_configuration", {{"config", kConfiguration}},
       {{"setConfiguration", replying({{"status", false}})}}, true, kRefused,
       {{"wireguard-error", R"({"command":"set_wireguard_configuration","message":"Failed to apply WireGuard configuration"})"}},
       {"TRACE set_wireguard_configuration: called",
        "ERROR set_wireguard_configuration: service reported failure: Failed to apply WireGuard configuration"}},
      {"configuration refused with an empty message", "set_wireguard_configuration", {{"config", kConfiguration}},
       {{"setConfiguration", replying({{"status", false}, {"message", ""}})}}, true,
       R"({"status":false,"message":"","heartbeat":false,"kill_switch":null})",
       {{"wireguard-error", R"({"command":"set_wireguard_configuration","message":""})"}},
       {"TRACE set_wireguard_configuration: called", "ERROR set_wireguard_configuration: service reported failure: "}},
      {"switch on accepted", "set_wireguard_status", {{"config", {{"enabled", true}}}},
       {{"toggleVPN", replying({{"status", true}, {"kill_switch", true}})}}, true,
       R"({"status":true,"message":null,"heartbeat":false,"kill_switch":true})", {},
       {"TRACE set_wireguard_status: enabled=true",
        "TRACE set_wireguard_status: request accepted; status will follow via watchStatus"}},
      {"switch off refused", "set_wireguard_status", {{"config", {{"enabled", false}}}},
       {{"toggleVPN", replying({{"status", false}, {"message", "busy"}})}}, true,
       R"({"status":false,"message":"busy","heartbeat":false,"kill_switch":null})",
       {{"wireguard-error", R"({"command":"set_wireguard_status","message":"busy"})"}},
       {"TRACE set_wireguard_status: enabled=false", "ERROR set_wireguard_status: service reported failure: busy"}},
      {"switch refused without a message", "set_wireguard_status", {{"config", {{"enabled", true}}}},
       {{"toggleVPN", replying({{"status", false}})}}, true, kRefused,
       {{"wireguard-error", R"({"command":"set_wireguard_status","message":"Failed to change VPN state"})"}},
       {"TRACE set_wireguard_status: enabled=true",
        "ERROR set_wireguard_status: service reported failure: Failed to change VPN state"}},
      {"switch call failed", "set_wireguard_status", {{"config", {{"enabled", true}}}},
       {{"toggleVPN", failing(9, "no configuration")}}, false,
       R"({"heartbeat":false,"kill_switch":null,"message":"no configuration","status":false})",
       {{"wireguard-error", R"({"command":"set_wireguard_status","message":"no configuration"})"}},
       {"TRACE set_wireguard_status: enabled=true", "ERROR set_wireguard_status: error: no configuration"}},
      {"network extension", "activate_network_extension", json::object(), json::object(), true, kAccepted, {}, {}},
  };
  for (const auto& c : cases) check(*this, c);
}

// The log line holds the whole gRPC status, with code name, details and metadata, while the answer
// and the event carry the message alone. The quotes in the message check that it is escaped
// properly in each of these places.
TEST_F(TunnelCommands, AFailedConfigurationCallLogsTheFullStatus) {
  service.script({{"setConfiguration", failing(14, "tunnel \"wg0\" gone")}});
  const auto answer = call("set_wireguard_configuration", {{"config", kConfiguration}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(json::parse(answer.json),
            json::parse(R"({"status":false,"message":"tunnel \"wg0\" gone","heartbeat":false,"kill_switch":null})"));
  EXPECT_THAT(h.events(), ElementsAre(EventRecord{
                              "wireguard-error", R"({"command":"set_wireguard_configuration","message":"tunnel \"wg0\" gone"})"}));
  const auto logged = lines();
  // One TRACE line for the call and one ERROR line for the failure. This is an ASSERT because the
  // next check indexes the second line, which is matched by its beginning as the metadata that
  // follows is left open.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_THAT(logged[1], ::testing::StartsWith(
                             R"(ERROR set_wireguard_configuration: error: status: Unavailable, message: "tunnel \"wg0\" gone", details: [], metadata: {)"));
  // The request went out unchanged, and its private key reached no log line.
  EXPECT_THAT(service.recorded(), ElementsAre(::testing::HasSubstr("PRIVATE-KEY-NEVER-LOGGED")));
  // Goes through the log records of every target, not just those lines() keeps, so a key logged by
  // the client code would be caught too.
  for (const auto& r : h.logs()) {
    EXPECT_THAT(r.message, ::testing::Not(::testing::HasSubstr("PRIVATE-KEY")));
  }
}

// The queries differ in how they fail. Ping, tunnel stats and initial state answer with the bare
// message as a JSON string; status and configuration answer with a response object. Just the
// configuration and initial state queries add an ERROR line, and none of them emits
// wireguard-error. A status of false is a normal result here: ping answers null for it, and
// get_wireguard_status emits it as wireguard-info.
TEST_F(TunnelCommands, QueryOutcomes) {
  // The peer_public_key is left out on purpose of the row that uses this, whose answer must then
  // show it as null.
  const json stats = {{"connected", true},         {"last_handshake_age_seconds", 12}, {"has_handshake", true},
                      {"rx_bytes", 1024},          {"tx_bytes", 2048},                 {"endpoint", "192.0.2.10:51820"}};
  const std::vector<Outcome> cases = {
      {"ping answered with status false", "ping_service", json::object(),
       {{"getStatus", replying({{"status", false}})}}, true, "null", {}, {}},
      {"ping failed outside the retry codes", "ping_service", json::object(), {{"getStatus", failing(13, "boom")}},
       false, R"("boom")", {}, {}},
      {"status true", "get_wireguard_status", json::object(), {{"getStatus", replying({{"status", true}})}}, true,
       kAccepted, {kInfoTrue}, {"TRACE get_wireguard_status: called"}},
      {"status false is no failure", "get_wireguard_status", json::object(),
       {{"getStatus", replying({{"status", false}, {"heartbeat", true}})}}, true,
       R"({"status":false,"message":null,"heartbeat":true,"kill_switch":null})",
       {{"wireguard-info", R"({"status":false})"}}, {"TRACE get_wireguard_status: called"}},
      {"status failed", "get_wireguard_status", json::object(), {{"getStatus", failing(12, "")}}, false,
       R"({"heartbeat":false,"kill_switch":null,"message":"","status":false})", {},
       {"TRACE get_wireguard_status: called"}},
      {"tunnel stats", "get_tunnel_stats", json::object(), {{"getTunnelStats", replying(stats)}}, true,
       R"({"connected":true,"last_handshake_age_seconds":12,"has_handshake":true,"rx_bytes":1024,"tx_bytes":2048,"endpoint":"192.0.2.10:51820","peer_public_key":null})",
       {}, {"TRACE get_tunnel_stats: called"}},
      {"tunnel stats failed", "get_tunnel_stats", json::object(), {{"getTunnelStats", failing(5, "no tunnel")}},
       false, R"("no tunnel")", {}, {"TRACE get_tunnel_stats: called"}},
      {"no configuration held", "get_wireguard_configuration", json::object(),
       {{"getConfiguration", replying(json::object())}}, true, R"({"config":null})", {},
       {"TRACE get_wireguard_configuration: called"}},
      {"configuration held", "get_wireguard_configuration", json::object(),
       {{"getConfiguration", replying({{"config", {{"public_key", "PUB"}, {"dns", {"1.1.1.1"}}, {"mtu", 1420}}}})}},
       true,
       R"({"config":{"public_key":"PUB","dns":["1.1.1.1"],"listen_port":null,"persistent_keepalive":null,"mtu":1420,"endpoint_port":null,"allow_lan":false}})",
       {}, {"TRACE get_wireguard_configuration: called"}},
      {"configuration failed without retry", "get_wireguard_configuration", json::object(),
       {{"getConfiguration", failing(14, "down")}}, false,
       R"({"heartbeat":false,"kill_switch":null,"message":"down","status":false})", {},
       {"TRACE get_wireguard_configuration: called", "ERROR get_wireguard_configuration: error: down"}},
      {"initial state", "get_initial_state", json::object(), {{"getInitialState", replying({{"kill_switch", true}})}},
       true, R"({"kill_switch":true,"auto_restart":null})", {}, {"TRACE get_initial_state: called"}},
      {"initial state failed without retry", "get_initial_state", json::object(),
       {{"getInitialState", failing(14, "down")}}, false, R"("down")", {},
       {"TRACE get_initial_state: called", "ERROR get_initial_state: error: down"}},
  };
  for (const auto& c : cases) check(*this, c);
}

// Unlike the configuration and switch commands, these treat a refusal as an ordinary answer: it is
// returned with its message, but there is no event and no ERROR line. A failed call does log an
// ERROR line and answers with a response object whose status is false, again without an event.
TEST_F(TunnelCommands, SettingsPassTheReplyOnAsItCame) {
  // Sets kill_switch to false explicitly, so the answer must show false and not the null that an
  // absent value gives.
  const json refusal = {{"status", false}, {"message", "port in use"}, {"kill_switch", false}};
  const std::string refused = R"({"status":false,"message":"port in use","heartbeat":false,"kill_switch":false})";
  const std::vector<Outcome> cases = {
      {"key update refused", "update_wireguard_configuration",
       {{"config", {{"private_key", "PRIVATE-KEY-NEVER-LOGGED"}, {"ipv4", "10.0.0.2/32"}, {"ipv6", ""}}}},
       {{"updateConfigurationKeyIP", replying(refusal)}}, true, refused, {},
       {"TRACE update_wireguard_configuration: called"}},
      {"optional settings refused", "set_wireguard_optional", {{"config", {{"dns", json::array()}}}},
       {{"setOptionalConfiguration", replying(refusal)}}, true, refused, {}, {"TRACE set_wireguard_optional: called"}},
      {"kill switch off", "set_kill_switch", {{"status", false}}, {{"setKillSwitch", replying({{"status", false}})}},
       true, kRefused, {}, {"TRACE set_kill_switch: status=false"}},
      {"auto-connect on", "set_auto_connect_startup", {{"status", true}},
       {{"setAutoConnectOnRestart", replying({{"status", true}})}}, true, kAccepted, {},
       {"TRACE set_auto_connect_startup: status=true"}},
      {"remove", "remove_all_config", json::object(), {{"remove", replying({{"status", true}})}}, true, kAccepted, {},
       {"TRACE remove_all_config: called"}},
      {"kill switch call failed, no retry", "set_kill_switch", {{"status", true}}, {{"setKillSwitch", failing(14, "down")}},
       false, R"({"heartbeat":false,"kill_switch":null,"message":"down","status":false})", {},
       {"TRACE set_kill_switch: status=true", "ERROR set_kill_switch: error: down"}},
      {"remove failed", "remove_all_config", json::object(), {{"remove", failing(4, "slow")}}, false,
       R"({"heartbeat":false,"kill_switch":null,"message":"slow","status":false})", {},
       {"TRACE remove_all_config: called", "ERROR remove_all_config: error: slow"}},
  };
  for (const auto& c : cases) check(*this, c);
  // What the service received: the key without an empty ipv6, the optional settings present but empty.
  const auto recorded = service.recorded();
  // The list still holds the requests of all the rows above, since check() clears events and logs
  // but not the recorded requests; that is why a request from the first row can be looked for
  // here. Contains compares whole entries, so a stray member in the request would fail.
  EXPECT_THAT(recorded, ::testing::Contains(R"(updateConfigurationKeyIP {"private_key":"PRIVATE-KEY-NEVER-LOGGED","ipv4":"10.0.0.2/32"})"));
  EXPECT_THAT(recorded, ::testing::Contains(R"(setOptionalConfiguration {"config":{}})"));
  for (const auto& r : h.logs()) {
    EXPECT_THAT(r.message, ::testing::Not(::testing::HasSubstr("PRIVATE-KEY")));
  }
}

// Only a switch the service accepted leaves the tunnel watcher a state to report; the latest wins.
TEST_F(TunnelCommands, AnAcceptedSwitchLeavesTheWatcherItsTarget) {
  struct Case {
    const char* name;
    bool enabled;
    json reply;
    // The state that must be pending after this row, which may come from an earlier row and not
    // from this one.
    std::optional<bool> want;
  };
  // The rows build on each other and must keep their order. The pending state goes true, false,
  // false, false: the refused row leaves the false of the second row in place, and so does the
  // last row, although it asked for true, because its call failed.
  const std::vector<Case> cases = {
      {"on accepted", true, replying({{"status", true}}), true},
      {"off accepted", false, replying({{"status", true}}), false},
      {"off refused keeps the earlier request", false, replying({{"status", false}}), false},
      {"on failed keeps the earlier request", true, failing(14, "down"), false},
  };
  // Fetched once before the first switch, yet it sees each later request, so the commands must
  // write to this same object held in the application state.
  const auto requests = windows_ipc::tunnel_switch_request(h.app().state());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.script({{"toggleVPN", c.reply}});
    (void)call("set_wireguard_status", {{"config", {{"enabled", c.enabled}}}});
    // Reading the request must not use it up: the last two rows expect to find the value that was
    // already read after the second row.
    const auto pending = requests->pending();
    // Stops the test on a mismatch, so that the want below is dereferenced only when it holds a
    // value.
    ASSERT_EQ(pending.has_value(), c.want.has_value());
    if (pending) {
      EXPECT_EQ(pending->running, *c.want);
    }
  }
}

// Runs one row: script the service, clear what was captured, call, then compare. The clearing has
// to come before the call, otherwise events and lines from the previous row would be counted in
// this one. The comparisons are EXPECTs, so one run shows every part of a row that differs, and
// the scoped trace names the row.
void check(TunnelCommands& t, const Outcome& c) {
  SCOPED_TRACE(c.name);
  t.service.script(c.script);
  t.h.clear_events();
  t.h.clear_logs();
  const auto answer = t.call(c.command, c.args);
  EXPECT_EQ(answer.ok, c.ok);
  if (c.ok) {
    EXPECT_EQ(answer.json, c.answer);
  } else {
    // A failure record is an object whose member order is not significant.
    EXPECT_EQ(json::parse(answer.json), json::parse(c.answer));
  }
  EXPECT_EQ(t.h.events(), c.events);
  EXPECT_EQ(t.lines(), c.lines);
}

// Arguments are read before the command body runs. These commands write a TRACE line when they
// start, so the empty log, event and request lists at the end show that no body was entered for
// any of the rows.
TEST_F(TunnelCommands, ArgumentsThatDoNotReadAreRejectedBeforeTheBody) {
  struct Case {
    std::string command;
    json args;
    // The exact error text, or empty where the wording for a whole config is left open and just
    // the common beginning is checked.
    std::string want;
  };
  const std::vector<Case> cases = {
      {"set_kill_switch", {{"status", "true"}},
       "invalid args `status` for command `set_kill_switch`: invalid type: string \"true\", expected a boolean"},
      {"set_kill_switch", {{"status", 1}},
       "invalid args `status` for command `set_kill_switch`: invalid type: integer `1`, expected a boolean"},
      {"set_auto_connect_startup", {{"status", nullptr}},
       "invalid args `status` for command `set_auto_connect_startup`: invalid type: null, expected a boolean"},
      {"set_auto_connect_startup", json::object(),
       "invalid args `status` for command `set_auto_connect_startup`: command set_auto_connect_startup missing required key status"},
      {"set_wireguard_status", json::object(),
       "invalid args `config` for command `set_wireguard_status`: command set_wireguard_status missing required key config"},
      {"set_wireguard_configuration", {{"config", 5}}, ""},
      {"update_wireguard_configuration", {{"config", {{"ipv4", "x"}}}}, ""},
      {"set_wireguard_optional", {{"config", "dns"}}, ""},
  };
  for (const auto& c : cases) {
    // The arguments are part of the trace because several rows use the same command.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    const auto text = json::parse(answer.json);
    // The rejection is a plain JSON string, not a response object. This must hold before the reads
    // below, since get<std::string>() throws on any other type.
    ASSERT_TRUE(text.is_string());
    if (!c.want.empty()) {
      EXPECT_EQ(text.get<std::string>(), c.want);
    }
    EXPECT_THAT(text.get<std::string>(), ::testing::StartsWith("invalid args `"));
  }
  EXPECT_THAT(h.events(), IsEmpty());
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_THAT(service.recorded(), IsEmpty());
}

// When the window cannot take an event, the command carries on: the failure is logged under the
// emit target and the caller gets the same answer as before, for an accepted call as well as for a
// failed one.
TEST_F(TunnelCommands, RefusedEventsLeaveTheAnswerUnchanged) {
  h.refuse_events("no window");
  service.script({{"setConfiguration", replying({{"status", true}})}, {"toggleVPN", failing(14, "down")}});
  const auto accepted = call("set_wireguard_configuration", {{"config", kConfiguration}});
  EXPECT_EQ(accepted.json, kAccepted);
  const auto failed = call("set_wireguard_status", {{"config", {{"enabled", true}}}});
  EXPECT_FALSE(failed.ok);
  // The first line comes from the wireguard-info event of the accepted configuration, the second
  // from the wireguard-error event of the failed switch.
  EXPECT_THAT(h.messages(kEmitTarget), ElementsAre("Emit Wireguard no window", "Emit Wireguard error no window"));
}

// The state is still managed here, so the commands fail at the call to the service and not
// earlier. The network extension command answers by itself and therefore still succeeds.
TEST_F(TunnelCommands, AStoppedServiceFailsEveryCallButNotTheLocalAnswers) {
  service.process().stop();
  for (const auto& [name, command] : commands()) {
    SCOPED_TRACE(name);
    // Each command needs arguments that can be read. With bad ones it would be rejected before it
    // tried the service, and this test would pass for the wrong reason.
    json args = json::object();
    if (name == "set_wireguard_configuration") args = {{"config", kConfiguration}};
    if (name == "set_wireguard_status") args = {{"config", {{"enabled", true}}}};
    if (name == "update_wireguard_configuration") args = {{"config", {{"private_key", "k"}, {"ipv4", "a"}, {"ipv6", "b"}}}};
    // Spelled json::array() because empty braces would give null instead of an empty list.
    if (name == "set_wireguard_optional") args = {{"config", {{"dns", json::array()}}}};
    if (name == "set_kill_switch" || name == "set_auto_connect_startup") args = {{"status", true}};
    const auto answer = call(name, args);
    EXPECT_EQ(answer.ok, name == "activate_network_extension") << answer.json;
  }
}

// Uses a bare harness instead of the fixture, so no IpcState is managed. The rejection comes
// before the body, which the empty event and log lists at the end confirm.
TEST(TunnelCommandsWithoutState, AreRejectedWithTheFrameworkText) {
  CommandHarness h;
  for (const auto& [name, command] : commands()) {
    // Left out because it answers without the service, so the missing state is not expected to
    // stop it.
    if (name == "activate_network_extension") continue;
    SCOPED_TRACE(name);
    json args = json::object();
    if (name == "set_wireguard_configuration") args = {{"config", kConfiguration}};
    if (name == "set_wireguard_status") args = {{"config", {{"enabled", true}}}};
    if (name == "update_wireguard_configuration") args = {{"config", {{"private_key", "k"}, {"ipv4", "a"}, {"ipv6", "b"}}}};
    if (name == "set_wireguard_optional") args = {{"config", {{"dns", json::array()}}}};
    if (name == "set_kill_switch" || name == "set_auto_connect_startup") args = {{"status", true}};
    const auto answer = h.call(name, args, command);
    EXPECT_FALSE(answer.ok);
    // The text names the command that was called, and dump() turns it into a quoted JSON string,
    // the form in which the harness returns the answer.
    EXPECT_EQ(answer.json, json("state not managed for field `state` on command `" + name +
                                "`. You must call `.manage()` before using this command.")
                               .dump());
  }
  EXPECT_THAT(h.events(), IsEmpty());
  EXPECT_THAT(h.logs(), IsEmpty());
}

}  // namespace
}  // namespace quolm::wireguard_ipc
