/*
 * Plays scripted HTTP/2 replies to a real WireguardClient over a Unix socket and checks the status
 * that reaches the caller. Each scenario gets its own server process, started before the client is
 * built, and the call runs to its end on a test runtime. The same scenario names serve the unary
 * and the streaming tables, because some replies that fail a unary call are valid for a stream or
 * fail it later. The Base64 table needs no server: it hands headers straight to the functions that
 * judge a reply's head and end.
 */
#include "proto/wireguard_client.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "proto/grpc_reply.hpp"
#include "tests/proto/client_support.hpp"

namespace quolm::proto {
namespace {

using namespace std::chrono_literals;

// For kOk, message holds the expected status flag as "true" or "false". For a failure it is the
// exact error text, and an empty one means the text is not compared.
struct Case {
  const char* scenario;
  Code code;
  std::string message;
};
// GoogleTest finds this by argument-dependent lookup and prints the scenario name in place of the
// raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.scenario; }

class ReplyRules : public ::testing::TestWithParam<Case> {};

// The raw HTTP/2 server playing one scenario, on a socket of its own.
struct ScriptedServer {
  explicit ScriptedServer(const char* scenario) {
    process.start({testing::fixture_binary("raw_h2_server").string(), "--socket", socket, "--scenario", scenario});
  }
  // The order of these members matters: the socket path is built from dir, and destruction runs
  // backwards, so the process object goes before the directory its socket is in.
  testing::TempDir dir;
  const std::string socket = (dir / "raw.sock").string();
  testing::FixtureProcess process;
};

TEST_P(ReplyRules, UnaryCallOutcome) {
  const Case& c = GetParam();
  ScriptedServer server(c.scenario);
  testing::Runtime rt;
  Endpoint endpoint;
  // The stall scenario has to run into this limit, so it is short there. Elsewhere it is long, so
  // that a slow machine does not turn the expected outcome into "Timeout expired".
  endpoint.request_timeout = std::string(c.scenario) == "stall" ? 300ms : 10s;
  endpoint.keepalive_interval = 100ms;
  // Short only where the lost ping is the point: a 4 MiB reply may delay an answer.
  endpoint.keepalive_timeout = std::string(c.scenario) == "silent" ? 300ms : 10s;
  // The client uses the runtime's executor, so it is declared after rt and destroyed before it.
  WireguardClient client(Channel(rt.executor(), endpoint, testing::unix_connector(rt.executor(), server.socket)));
  auto reply = rt.run(client.getStatus({}));
  if (c.code == Code::kOk) {
    ASSERT_TRUE(reply) << reply.error().to_string();
    // The comparison turns the text into a bool: "max" expects "false", so a reply with status
    // false passes.
    EXPECT_EQ(reply->status, c.message == "true");
    return;
  }
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, c.code) << reply.error().to_string();
  // The goaway row leaves its message empty, so just the code is checked there.
  if (!c.message.empty()) {
    EXPECT_EQ(reply.error().message, c.message);
  }
}

// The size limit is inclusive: 4 * 1024 * 1024 = 4194304 bytes pass in "max" and one more fails in
// "too_big". A second message does not fail a unary call, but it is still decoded, so "second_bad"
// fails where "two_messages" succeeds. The scenario doubles as the test name and so must be unique
// and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RawServer, ReplyRules,
    ::testing::Values(
        Case{"gzip", Code::kUnimplemented, "Content is compressed with `gzip` which isn't supported"},
        Case{"identity", Code::kOk, "true"},
        Case{"flag1", Code::kInternal,
             "protocol error: received message with compressed-flag but no grpc-encoding was specified"},
        Case{"flag2", Code::kInternal,
             "protocol error: received message with invalid compression flag: 2 (valid flags are 0 and 1) while "
             "receiving response with status: 200 OK"},
        Case{"too_big", Code::kOutOfRange,
             "Error, decoded message length too large: found 4194305 bytes, the limit is: 4194304 bytes"},
        Case{"max", Code::kOk, "false"},
        Case{"http503", Code::kUnavailable, "grpc-status header missing, mapped from HTTP status code 503"},
        Case{"http404", Code::kUnimplemented, "grpc-status header missing, mapped from HTTP status code 404"},
        Case{"trailers_only_ok", Code::kInternal, "Missing response message."},
        Case{"trailers_only_error", Code::kPermissionDenied, "no way"},
        Case{"cut", Code::kInternal, "Unexpected EOF decoding stream."},
        Case{"two_messages", Code::kOk, "true"},
        Case{"second_bad", Code::kInternal, "failed to decode Protobuf message: invalid varint"},
        Case{"late_status", Code::kUnavailable, "gone away"},
        Case{"no_trailers", Code::kOk, "true"},
        Case{"stall", Code::kCancelled, "Timeout expired"},
        Case{"rst_refused", Code::kUnavailable, "http2 error: stream reset: REFUSED_STREAM"},
        Case{"rst_cancel", Code::kCancelled, "http2 error: stream reset: CANCEL"},
        Case{"rst_calm", Code::kResourceExhausted, "http2 error: stream reset: ENHANCE_YOUR_CALM"},
        Case{"goaway", Code::kUnavailable, ""},
        Case{"silent", Code::kUnavailable, "connection error: keep-alive timed out"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.scenario); });

// The service's details header: Base64 with or without padding. One that cannot be read
// leaves the details empty and stays in the metadata; the status itself is kept.
TEST(StatusDetails, DecodedFromTheTrailersAndTheTrailersOnlyHead) {
  // Unpadded "AQI" carries 18 bits, 000000 010000 001000: the first 16 give bytes 1 and 2, and the
  // last two are dropped. A lone "A" has 6 bits, too few for a byte, and "-" and "_" belong to the
  // URL-safe alphabet, which is refused.
  struct DetailsCase {
    std::string header;
    std::optional<Bytes> details;  // nullopt: malformed
  };
  // clang-format off
  const std::vector<DetailsCase> cases = {
      {"AQID", Bytes{1, 2, 3}},
      {"AQI", Bytes{1, 2}},
      {"AQI=", Bytes{1, 2}},
      {"AA", Bytes{0}},
      {"AA==", Bytes{0}},
      {"/+8", Bytes{0xFF, 0xEF}},
      {"", Bytes{}},
      {"A", std::nullopt},
      {"AQI==", std::nullopt},
      {"AQ=I", std::nullopt},
      {"AQ*=", std::nullopt},
      {"AQ-_", std::nullopt},
      {"AQID AQID", std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // grpc-status 9 is FAILED_PRECONDITION. The unrelated x-trace entry shows that other metadata
    // survives while the status headers are taken out.
    const Metadata carrier = {
        {"grpc-status", "9"}, {"grpc-message", "busy"}, {"grpc-status-details-bin", c.header}, {"x-trace", "7"}};
    // The same headers are judged twice: as trailers after a 200 head, and as a head that carries
    // the status itself. Both must give the same result.
    for (const Verdict& v : {check_end(200, {{":status", "200"}}, carrier, false), check_head(carrier)}) {
      ASSERT_EQ(v.kind, Verdict::kFail);
      EXPECT_EQ(v.status.code, Code::kFailedPrecondition);
      EXPECT_EQ(v.status.message, "busy");
      EXPECT_EQ(v.status.details, c.details.value_or(Bytes{}));
      Metadata want = {{"x-trace", "7"}};
      // Empty details alone cannot tell a malformed header from an empty one; the header kept in
      // the metadata does. It goes in front of x-trace because the original order is preserved.
      if (!c.details) want.insert(want.begin(), {"grpc-status-details-bin", c.header});
      EXPECT_EQ(v.status.metadata, want);
    }
  }
}

TEST(StatusDetails, ReachTheCallerAndTheStatusText) {
  struct DetailsCase {
    const char* scenario;
    Bytes details;
    std::string text;
  };
  // Checks the same rule over the wire: readable details appear as numbers and leave the metadata,
  // while unreadable ones give an empty list and remain listed as a header.
  for (const auto& c :
       {DetailsCase{"details_padded",
                    {1, 2},
                    R"(status: FailedPrecondition, message: "busy", details: [1, 2], )"
                    R"(metadata: {"content-type": "application/grpc"})"},
        DetailsCase{"details_malformed",
                    {},
                    R"(status: FailedPrecondition, message: "busy", details: [], )"
                    R"(metadata: {"content-type": "application/grpc", "grpc-status-details-bin": "AQ*="})"}}) {
    SCOPED_TRACE(c.scenario);
    ScriptedServer server(c.scenario);
    testing::Runtime rt;
    WireguardClient client(Channel(rt.executor(), Endpoint{}, testing::unix_connector(rt.executor(), server.socket)));
    auto reply = rt.run(client.getStatus({}));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().details, c.details);
    EXPECT_EQ(reply.error().to_string(), c.text);
  }
}

// watchStatus: a head that carries the failure (or no head at all) fails the
// call itself; a head that opens the stream hands out the stream, and what
// comes after it is the stream's to report.
struct StreamCase {
  const char* scenario;
  // True when watchStatus itself returns a stream, even if the first pull then fails.
  bool accepted;
  Code code;  // of the call when refused, else of the first failing pull (kOk: the stream ends)
  std::string message;
  std::size_t items = 0;  // before the end or the failure
};
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.scenario; }

class StreamStartRules : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamStartRules, WatchStatusOutcome) {
  const StreamCase& c = GetParam();
  ScriptedServer server(c.scenario);
  testing::Runtime rt;
  WireguardClient client(Channel(rt.executor(), Endpoint{}, testing::unix_connector(rt.executor(), server.socket)));
  // Both results start out as success, so a refused call leaves end untouched and a stream that
  // ends normally needs no assignment.
  struct Outcome {
    tl::expected<void, Status> call;
    std::size_t items = 0;
    tl::expected<void, Status> end;
  };
  // The outcome is carried out and checked afterwards because ASSERT macros use a plain return,
  // which a coroutine does not allow. The lambda captures by reference and is a temporary, but it
  // lives until the full expression ends, after run() has returned.
  auto outcome = rt.run([&]() -> asio::awaitable<Outcome> {
    Outcome out{{}, 0, {}};
    auto stream = co_await client.watchStatus({});
    if (!stream) {
      out.call = tl::unexpected(stream.error());
      co_return out;
    }
    // A pull has three results: an error ends the loop with a failure, an empty value means the
    // stream ended normally, and anything else counts as an item.
    for (;;) {
      auto item = co_await stream->next();
      if (!item) {
        out.end = tl::unexpected(item.error());
        co_return out;
      }
      if (!*item) co_return out;
      ++out.items;
    }
  }());
  if (!c.accepted) {
    ASSERT_FALSE(outcome.call) << "the call was accepted";
    EXPECT_EQ(outcome.call.error().code, c.code) << outcome.call.error().to_string();
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.call.error().message, c.message);
    }
    return;
  }
  ASSERT_TRUE(outcome.call) << outcome.call.error().to_string();
  // Checked before the end result, so items delivered ahead of a failure count: "late_status"
  // gives one item and then fails.
  EXPECT_EQ(outcome.items, c.items);
  if (c.code == Code::kOk) {
    EXPECT_TRUE(outcome.end) << outcome.end.error().to_string();
    return;
  }
  ASSERT_FALSE(outcome.end);
  EXPECT_EQ(outcome.end.error().code, c.code) << outcome.end.error().to_string();
  EXPECT_EQ(outcome.end.error().message, c.message);
}

// "trailers_only_ok" is an empty stream here, though the unary call reports a missing message.
// "http503" and "flag1" are accepted and fail at the first pull, with items left at 0, while a
// reset or a status in the head refuses the call.
INSTANTIATE_TEST_SUITE_P(
    RawServer, StreamStartRules,
    ::testing::Values(
        StreamCase{"trailers_only_error", false, Code::kPermissionDenied, "no way"},
        StreamCase{"gzip", false, Code::kUnimplemented, "Content is compressed with `gzip` which isn't supported"},
        StreamCase{"rst_refused", false, Code::kUnavailable, "http2 error: stream reset: REFUSED_STREAM"},
        StreamCase{"rst_cancel", false, Code::kCancelled, "http2 error: stream reset: CANCEL"},
        StreamCase{"goaway", false, Code::kUnavailable, ""},
        StreamCase{"trailers_only_ok", true, Code::kOk, "", 0},
        StreamCase{"identity", true, Code::kOk, "", 1},
        StreamCase{"late_status", true, Code::kUnavailable, "gone away", 1},
        StreamCase{"http503", true, Code::kUnavailable, "grpc-status header missing, mapped from HTTP status code 503"},
        StreamCase{"flag1", true, Code::kInternal,
                   "protocol error: received message with compressed-flag but no grpc-encoding was specified"}),
    [](const ::testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.scenario); });

}  // namespace
}  // namespace quolm::proto
