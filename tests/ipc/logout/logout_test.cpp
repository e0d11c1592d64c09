// The sign-out command and its background task: a scripted kill-switch link, a recording
// sleeper (no real waits) and a real HTTPS fake provider on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "framework/executor.hpp"
#include "src/ipc/logout/logout.hpp"
#include "tests/fixtures/fake_provider/fake_provider.hpp"
#include "tests/support/log_capture.hpp"

namespace quolm::ipc::logout {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using std::chrono::seconds;
using Json = nlohmann::json;

// TearDown searches the captured log for this text after each Logout test, so it has to be a
// string that no ordinary log line contains.
constexpr const char* kToken = "tok-SECRET-4711";

// Answers setKillSwitch from a script (the last outcome repeats) and checks that every
// attempt gets a link of its own that is gone before the next one.
struct ScriptedKillSwitch {
  // false means the switch reports off, which ends the retries; true means it is still on. The
  // default script therefore succeeds at the first attempt.
  std::vector<Result<bool>> outcomes{false};
  std::vector<std::string> endpoint_errors;  // per attempt; "" = the endpoint builds
  // Counts factory calls, including those that fail with an endpoint error, so it equals the
  // number of attempts. live is the number of links that exist now and max_live its highest value;
  // a max_live of 1 proves that no two links overlapped.
  int links = 0;
  int live = 0;
  int max_live = 0;

  // The outcome is fixed when the link is made, so the script advances once per link and not once
  // per call.
  class Link final : public KillSwitchLink {
   public:
    Link(ScriptedKillSwitch& owner, Result<bool> outcome) : owner_(owner), outcome_(std::move(outcome)) {
      // live goes up before the comparison, so the new link counts itself.
      owner_.max_live = std::max(owner_.max_live, ++owner_.live);
    }
    ~Link() override { --owner_.live; }
    asio::awaitable<Result<bool>> disable_kill_switch() override { co_return outcome_; }

   private:
    // A reference back to the script, whose counters the destructor still changes; the script must
    // outlive its links.
    ScriptedKillSwitch& owner_;
    Result<bool> outcome_;
  };

  KillSwitchLinkFactory factory() {
    // Captures the script by pointer, so services built from this factory must not be used after
    // the fixture is gone.
    return [this]() -> Result<std::unique_ptr<KillSwitchLink>> {
      // Taken before either result is chosen, so an attempt whose endpoint fails also uses up its
      // place in outcomes. With one endpoint error and outcomes {a, b}, attempt 0 fails on the
      // endpoint, attempt 1 gets b, and a is skipped.
      const auto attempt = static_cast<std::size_t>(links++);
      if (attempt < endpoint_errors.size() && !endpoint_errors[attempt].empty()) return fail(endpoint_errors[attempt]);
      // The index is held at the last entry, which makes that outcome repeat: with two outcomes,
      // attempts 0 to 4 use entries 0, 1, 1, 1, 1. outcomes must not be empty, because size() - 1
      // would wrap around.
      return std::unique_ptr<KillSwitchLink>(
          std::make_unique<Link>(*this, outcomes[std::min(attempt, outcomes.size() - 1)]));
    };
  }
};

// Shared setup for the sign-out tests. A test scripts the kill switch, builds services around it,
// runs a coroutine to its end with run(), and then compares the log lines, the recorded waits and
// the provider's requests.
class Logout : public ::testing::Test {
 protected:
  // Without a provider the address is a loopback port that these tests do not serve, so requests
  // fail instead of leaving the machine. The sleeper and the kill switch factory point into the
  // fixture, so the result is only valid during the test.
  LogoutServices services(const testing::FakeProvider* provider = nullptr) {
    LogoutServices s;
    s.kill_switch = kill_switch.factory();
    // Records the delay and returns at once, so the retry schedule can be checked without spending
    // its 30 seconds.
    s.sleep = [this](seconds d) -> asio::awaitable<void> {
      waits.push_back(d);
      co_return;
    };
    s.api_base_url = provider ? provider->origin() + "/v3" : "https://127.0.0.1:9/v3";
    s.http.attempt_timeout = std::chrono::milliseconds(5000);
    // The fake provider's certificate comes from a test CA, so its file has to be named here or
    // the TLS handshake fails.
    if (provider) s.http.ca_file = provider->ca_file();
    s.blocking = blocking.get_executor();
    return s;
  }

  // Drives one task until the io_context has no work left. An exception from the task is rethrown
  // in the completion handler and leaves through io.run(), which makes the test fail instead of
  // losing the error. restart() is needed because an io_context that ran out of work is stopped,
  // and a later run would return at once.
  void run(asio::awaitable<void> task) {
    asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io.run();
    io.restart();
  }

  std::vector<std::string> log() const { return logs.lines(kLogTarget); }

  void TearDown() override { EXPECT_FALSE(logs.contains(kToken)) << "the token reached the log"; }

  testing::LogCapture logs;
  asio::io_context io;
  asio::thread_pool blocking{1};
  ScriptedKillSwitch kill_switch;
  std::vector<seconds> waits;
};

// The pauses between five attempts: four gaps, each twice the last, 30 seconds together. There is
// no pause after the fifth attempt.
const std::vector<seconds> kFullSchedule{seconds(2), seconds(4), seconds(8), seconds(16)};

// The token is read before the address id, so when both are bad the message names the token. An
// empty token is accepted at this stage; the command handler refuses it later. The id may be
// absent or null, and both read as no value.
TEST(LogoutArgs, ReadInOrderWithTheDispatcherTexts) {
  struct Case {
    const char* name;
    Json args;
    std::string want;  // "token|ip" or the rejection
  };
  const Case cases[] = {
      {"token only", {{"token", "t"}}, "t|<none>"},
      {"ip null", {{"token", "t"}, {"ip_id", nullptr}}, "t|<none>"},
      {"ip empty", {{"token", "t"}, {"ip_id", ""}}, "t|"},
      {"token of a blank", {{"token", " "}, {"ip_id", "7"}}, " |7"},
      {"empty token reads", {{"token", ""}}, "|<none>"},
      {"ip number", {{"token", "t"}, {"ip_id", 5}},
       "invalid args `ip_id` for command `logout_cleanup`: invalid type: integer `5`, expected a string"},
      {"ip bool", {{"token", "t"}, {"ip_id", true}},
       "invalid args `ip_id` for command `logout_cleanup`: invalid type: boolean `true`, expected a string"},
      {"ip object", {{"token", "t"}, {"ip_id", Json::object()}},
       "invalid args `ip_id` for command `logout_cleanup`: invalid type: map, expected a string"},
      {"token missing, ip bad", {{"ip_id", 5}},
       "invalid args `token` for command `logout_cleanup`: command logout_cleanup missing required key token"},
      {"token number", {{"token", 1}},
       "invalid args `token` for command `logout_cleanup`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = read_logout_args(c.args);
    EXPECT_EQ(args ? args->token + "|" + args->ip_id.value_or("<none>") : args.error().message, c.want);
  }
}

TEST(LogoutUrls, AddressIdIsOnePercentEncodedSegment) {
  struct Case {
    const char* id;
    std::optional<std::string> want;
  };
  // Letters, digits and - . _ ~ stay as they are and other bytes are percent-encoded, so a slash
  // becomes %2F and "../tokens" remains one segment. "." and ".." contain nothing to encode, and a
  // URL parser would resolve them as path steps: /v3/ips/.. becomes /v3/. They therefore give no
  // URL at all, while "..." is an ordinary name.
  const Case cases[] = {
      {"42", "https://h/v3/ips/42"},
      {"a-b_c.d~e", "https://h/v3/ips/a-b_c.d~e"},
      {"a/b c", "https://h/v3/ips/a%2Fb%20c"},
      {"../tokens", "https://h/v3/ips/..%2Ftokens"},
      {"x?y#z%", "https://h/v3/ips/x%3Fy%23z%25"},
      {"a!b'c(d)e*", "https://h/v3/ips/a%21b%27c%28d%29e%2A"},
      {"\xC3\xA9", "https://h/v3/ips/%C3%A9"},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"...", "https://h/v3/ips/..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(address_release_url("https://h/v3", c.id), c.want);
  }
  EXPECT_EQ(token_revocation_url("https://h/v3"), "https://h/v3/tokens?purge_resources=true");
}

TEST_F(Logout, CommandAnswersAtOnceAndRefusesBadInputWithoutATask) {
  auto main = std::make_shared<framework::LoopExecutor>();
  // Sends one command and returns its only answer as JSON text. The inner block destroys the
  // invoke before the loop runs, so an answer has to be queued by then without relying on it.
  // Background work goes to io, which this lambda leaves idle.
  auto call = [&](Json args) {
    std::vector<framework::InvokeResponse> answers;
    {
      framework::Invoke invoke{std::string(kCommand), std::move(args), {},
                               framework::Resolver(main, [&](framework::InvokeResponse r) { answers.push_back(r); },
                                                   std::string(kCommand)),
                               nullptr};
      answer_logout_cleanup(invoke, services(), io.get_executor());
    }
    main->run_pending();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? std::string("<none>") : answers.front().json;
  };

  EXPECT_EQ(call({{"token", ""}, {"ip_id", "1"}}), R"("logout_cleanup: empty token")");
  EXPECT_EQ(call({{"token", kToken}, {"ip_id", 1}}),
            R"("invalid args `ip_id` for command `logout_cleanup`: invalid type: integer `1`, expected a string")");
  // Zero handlers ran, so neither refusal had queued a task. Polling without work also stops the
  // io_context, hence the restart before the run further down.
  EXPECT_EQ(io.poll(), 0u) << "no task was started";
  io.restart();
  EXPECT_THAT(log(), IsEmpty());

  // The default script would succeed, so a failing one is set. No provider is running either,
  // which leaves each step of the task either failed or skipped.
  kill_switch.outcomes = {Result<bool>(fail("transport error"))};
  EXPECT_EQ(call({{"token", kToken}}), "null");
  // The answer is already there although io has not run yet, which shows that the reply does not
  // wait for the cleanup.
  EXPECT_EQ(kill_switch.links, 0) << "answered before the task did anything";
  io.run();
  EXPECT_EQ(kill_switch.links, 5) << "even a task whose every step fails ran to its end";
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(), "INFO logout_cleanup: background revocation finished");
}

TEST_F(Logout, KillSwitchStopsAtTheFirstOffReply) {
  // The fourth reply is the first to say off, so the fifth entry must stay unused. Four attempts
  // have three gaps: 2, 4 and 8 seconds.
  kill_switch.outcomes = {true, true, true, false, true};
  const auto s = services();
  run(disable_kill_switch_with_retries(s));
  EXPECT_EQ(kill_switch.links, 4);
  EXPECT_EQ(kill_switch.max_live, 1) << "each attempt's link is dropped before the next";
  EXPECT_THAT(waits, ElementsAre(seconds(2), seconds(4), seconds(8)));
  EXPECT_THAT(log(), ElementsAre("WARN logout_cleanup[kill_switch]: still reports ON after disable (attempt 1)",
                                 "WARN logout_cleanup[kill_switch]: still reports ON after disable (attempt 2)",
                                 "WARN logout_cleanup[kill_switch]: still reports ON after disable (attempt 3)",
                                 "INFO logout_cleanup[kill_switch]: disabled"));
}

TEST_F(Logout, KillSwitchGivesUpAfterFiveAttempts) {
  // One endpoint error covers attempt 1 only; the other four build a link and fail on the call.
  // Both kinds of failure count towards the same limit of five.
  kill_switch.endpoint_errors = {"Error: invalid address"};
  kill_switch.outcomes = {Result<bool>(fail("transport error: connection refused"))};
  const auto s = services();
  run(disable_kill_switch_with_retries(s));
  EXPECT_EQ(kill_switch.links, 5);
  EXPECT_EQ(waits, kFullSchedule);
  EXPECT_THAT(log(),
              ElementsAre("WARN logout_cleanup[kill_switch]: disable failed (attempt 1): Error: invalid address",
                          "WARN logout_cleanup[kill_switch]: disable failed (attempt 2): transport error: connection refused",
                          "WARN logout_cleanup[kill_switch]: disable failed (attempt 3): transport error: connection refused",
                          "WARN logout_cleanup[kill_switch]: disable failed (attempt 4): transport error: connection refused",
                          "WARN logout_cleanup[kill_switch]: disable failed (attempt 5): transport error: connection refused",
                          "ERROR logout_cleanup[kill_switch]: giving up after 5 attempts — kill switch may still be armed"));
}

// One revocation request against the fake provider: the scripted answers, the log lines, the
// recorded requests.
struct RevocationCase {
  const char* name;
  // The provider's answers in order; the last one repeats, so a single 500 step serves five
  // requests.
  Json steps;
  std::string tag = "delete_token";
  std::string token = kToken;
  // The complete log in order, level first. A line too many fails the case just as a missing one
  // does.
  std::vector<std::string> want_log;
  std::vector<seconds> want_waits;
  // Requests that reached the provider, which can be fewer than the attempts: a token that cannot
  // be put in a header fails five times with 0 requests.
  std::size_t want_requests = 1;
};

// Makes a failing case print its name instead of a dump of its bytes.
void PrintTo(const RevocationCase& c, std::ostream* os) { *os << c.name; }

// Has to stay above the table: both are initialized at startup in the order they are written, and
// a row copies this string.
const std::string kJsonBody = R"({"errors":[{"message":"Token invalid"}]})";
// 2xx ends with success, even for the unknown 299; 4xx ends without a retry; 5xx and transport
// failures are retried. A body that breaks off is logged as empty, not in part. Excerpts stop at
// 300 characters, so 200 x and 100 y fill one and the rest is dropped. The token is replaced
// before the cut: after 295 x there is room for five characters, "[reda", whereas cutting first
// would log the token's first five.
const RevocationCase kRevocationCases[] = {
    {"204 first", Json::array({{{"status", 204}}}), "remove_ip", kToken,
     {"INFO logout_cleanup[remove_ip]: ok (204 No Content)"}, {}, 1},
    {"401 with a JSON body",
     Json::array({{{"status", 401}, {"headers", {{"Content-Type", "application/json"}}}, {"body", kJsonBody}}}),
     "delete_token", kToken,
     {"WARN logout_cleanup[delete_token]: client error 401 Unauthorized; not retrying. body: " + kJsonBody}, {}, 1},
    {"503 then 200",
     Json::array({{{"status", 503}, {"body", "busy"}}, {{"status", 200}, {"body", "done"}}}), "delete_token", kToken,
     {"WARN logout_cleanup[delete_token]: server error 503 Service Unavailable (attempt 1). body: busy",
      "INFO logout_cleanup[delete_token]: ok (200 OK)"},
     {seconds(2)}, 2},
    {"500 every time", Json::array({{{"status", 500}, {"body", "e"}}}), "delete_token", kToken,
     {"WARN logout_cleanup[delete_token]: server error 500 Internal Server Error (attempt 1). body: e",
      "WARN logout_cleanup[delete_token]: server error 500 Internal Server Error (attempt 2). body: e",
      "WARN logout_cleanup[delete_token]: server error 500 Internal Server Error (attempt 3). body: e",
      "WARN logout_cleanup[delete_token]: server error 500 Internal Server Error (attempt 4). body: e",
      "WARN logout_cleanup[delete_token]: server error 500 Internal Server Error (attempt 5). body: e",
      "ERROR logout_cleanup[delete_token]: giving up after 5 attempts"},
     kFullSchedule, 5},
    {"body breaks off",
     Json::array({{{"status", 500}, {"mode", "truncate"}, {"body", "partial"}}, {{"status", 204}}}), "remove_ip",
     kToken,
     {"WARN logout_cleanup[remove_ip]: server error 500 Internal Server Error (attempt 1). body: ",
      "INFO logout_cleanup[remove_ip]: ok (204 No Content)"},
     {seconds(2)}, 2},
    {"unknown charset and a long body",
     Json::array({{{"status", 502},
                   {"headers", {{"Content-Type", "text/plain; charset=klingon"}}},
                   {"body", std::string(200, 'x') + std::string(100, 'y') + "\xC3\xA9" + std::string(50, 'z')}},
                  {{"status", 200}}}),
     "remove_ip", kToken,
     {"WARN logout_cleanup[remove_ip]: server error 502 Bad Gateway (attempt 1). body: " + std::string(200, 'x') +
          std::string(100, 'y'),
      "INFO logout_cleanup[remove_ip]: ok (200 OK)"},
     {seconds(2)}, 2},
    {"the provider echoes the token",
     Json::array({{{"status", 401},
                   {"body", std::string("invalid token ") + kToken + " (token " + kToken + " expired)"}}}),
     "delete_token", kToken,
     {"WARN logout_cleanup[delete_token]: client error 401 Unauthorized; not retrying. body: invalid token "
      "[redacted] (token [redacted] expired)"},
     {}, 1},
    {"an echoed token at the excerpt's end",
     Json::array({{{"status", 503}, {"body", std::string(295, 'x') + kToken}}, {{"status", 204}}}), "remove_ip",
     kToken,
     {"WARN logout_cleanup[remove_ip]: server error 503 Service Unavailable (attempt 1). body: " +
          std::string(295, 'x') + "[reda",
      "INFO logout_cleanup[remove_ip]: ok (204 No Content)"},
     {seconds(2)}, 2},
    {"an echoed token in a UTF-16 body",
     Json::array({{{"status", 400},
                   {"headers", {{"Content-Type", "text/plain; charset=utf-16le"}}},
                   {"body", [] {
                      std::string utf16;
                      // Puts a zero byte after each ASCII character, which is its UTF-16LE form.
                      // The token's bytes are then no longer adjacent in the raw body, so it can
                      // only be found and replaced in the decoded text.
                      for (char c : std::string("bad ") + kToken) utf16 += {c, '\0'};
                      return utf16;
                    }()}}}),
     "delete_token", kToken,
     {"WARN logout_cleanup[delete_token]: client error 400 Bad Request; not retrying. body: bad [redacted]"}, {}, 1},
    {"unknown status code", Json::array({{{"status", 299}}}), "remove_ip", kToken,
     {"INFO logout_cleanup[remove_ip]: ok (299 <unknown status code>)"}, {}, 1},
    {"token with a line break", Json::array({{{"status", 204}}}), "delete_token", "tok\r\nX-Injected: 1",
     {"WARN logout_cleanup[delete_token]: request failed (attempt 1): invalid HTTP header value for Authorization",
      "WARN logout_cleanup[delete_token]: request failed (attempt 2): invalid HTTP header value for Authorization",
      "WARN logout_cleanup[delete_token]: request failed (attempt 3): invalid HTTP header value for Authorization",
      "WARN logout_cleanup[delete_token]: request failed (attempt 4): invalid HTTP header value for Authorization",
      "WARN logout_cleanup[delete_token]: request failed (attempt 5): invalid HTTP header value for Authorization",
      "ERROR logout_cleanup[delete_token]: giving up after 5 attempts"},
     kFullSchedule, 0},
};

class Revocation : public Logout, public ::testing::WithParamInterface<RevocationCase> {};

TEST_P(Revocation, OutcomeLogAndRequests) {
  const auto& c = GetParam();
  // Started before the services are built, because they take its origin and CA file.
  testing::FakeProvider provider(c.steps);
  const auto s = services(&provider);
  // The path is the same for both tags, since the tag only labels the log lines; what is tested
  // here does not depend on which address is called.
  run(send_revocation_request(c.tag, s.api_base_url + "/tokens?purge_resources=true", c.token, s));
  EXPECT_THAT(log(), ElementsAreArray(c.want_log));
  EXPECT_EQ(waits, c.want_waits);
  const auto requests = provider.requests();
  // Stops on a wrong count, so the header checks below cannot pass merely because there was
  // nothing to check.
  ASSERT_EQ(requests.size(), c.want_requests);
  for (const auto& request : requests) {
    // Retries are checked as strictly as the first request: each one must carry the same method,
    // path and token.
    EXPECT_EQ(request["method"], "DELETE");
    EXPECT_EQ(request["path"], "/v3/tokens?purge_resources=true");
    EXPECT_EQ(request["headers"]["authorization"], std::string("Bearer ") + c.token);
    EXPECT_EQ(request["headers"]["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(request["headers"]["accept"], "*/*");
    EXPECT_FALSE(request["headers"].contains("cookie"));
  }
}

// A case's name as a test name.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  // GoogleTest accepts only letters, digits and underscores in these names, so "dot-dot id"
  // becomes dot_dot_id. Names that differ only in punctuation would collide. The cast is needed
  // because isalnum is undefined for negative char values.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Provider, Revocation, ::testing::ValuesIn(kRevocationCases), case_name<RevocationCase>);

TEST_F(Logout, NoAnswerIsATransportFailureAfterTheAttemptTimeOut) {
  testing::FakeProvider provider(Json::array({{{"mode", "hang"}}}));
  auto s = services(&provider);
  // Only the pauses between attempts are faked; this time-out is real. Five attempts at 300 ms
  // take about 1.5 seconds, where the fixture's 5000 ms would take 25.
  s.http.attempt_timeout = std::chrono::milliseconds(300);
  run(send_revocation_request("delete_token", s.api_base_url + "/tokens?purge_resources=true", kToken, s));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 6u);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const auto prefix = fmt::format("WARN logout_cleanup[delete_token]: request failed (attempt {}): ", attempt);
    // rfind with position 0 is a starts-with test. The rest of the message comes from the
    // transport, so only the words "timed out" are required of it.
    EXPECT_EQ(lines[attempt - 1].rfind(prefix, 0), 0u) << lines[attempt - 1];
    EXPECT_NE(lines[attempt - 1].find("timed out"), std::string::npos) << lines[attempt - 1];
  }
  EXPECT_EQ(lines.back(), "ERROR logout_cleanup[delete_token]: giving up after 5 attempts");
  EXPECT_EQ(waits, kFullSchedule);
}

TEST_F(Logout, UrlThatDoesNotParseFailsEveryAttemptAtOnce) {
  const auto s = services();
  // The address is given directly, so parsing fails before anything is sent. It is still handled
  // as a failed request, with five attempts and the full set of pauses, although a retry cannot
  // change the outcome.
  run(send_revocation_request("remove_ip", "not a url/ips/1", kToken, s));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "WARN logout_cleanup[remove_ip]: request failed (attempt 5): URL does not parse: not a url/ips/1");
  EXPECT_EQ(waits, kFullSchedule);
}

TEST_F(Logout, ServerCertificateIsVerified) {
  testing::FakeProvider provider(Json::array({{{"status", 204}}}));
  auto s = services(&provider);
  s.http.ca_file.clear();  // the system's roots do not know the test CA
  run(send_revocation_request("remove_ip", s.api_base_url + "/ips/1", kToken, s));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.front().rfind("WARN logout_cleanup[remove_ip]: request failed (attempt 1): ", 0), 0u) << lines[0];
  // The handshake fails before any HTTP is sent, so the provider has no request on record and the
  // token did not leave the client.
  EXPECT_THAT(provider.requests(), IsEmpty());
}

TEST_F(Logout, RedirectsKeepTheTokenOnlyOnTheSameOrigin) {
  // Same server throughout; "localhost" instead of "127.0.0.1" makes the last hop another origin.
  testing::FakeProvider provider(
      Json::array({{{"status", 307}, {"headers", {{"Location", "/v3/moved"}}}},
                   {{"status", 308}, {"headers", {{"Location", "https://localhost:{port}/v3/away"}}}},
                   {{"status", 204}}}));
  const auto s = services(&provider);
  // The whole chain is one attempt: three requests, but a single log line for the final 204.
  // Statuses 307 and 308 keep the method, so the second request is still a DELETE.
  run(send_revocation_request("remove_ip", s.api_base_url + "/ips/1", kToken, s));
  EXPECT_THAT(log(), ElementsAre("INFO logout_cleanup[remove_ip]: ok (204 No Content)"));
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1]["path"], "/v3/moved");
  EXPECT_EQ(requests[1]["method"], "DELETE");
  EXPECT_EQ(requests[1]["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[2]["path"], "/v3/away");
  EXPECT_EQ(requests[2]["headers"]["host"].get<std::string>().rfind("localhost:", 0), 0u);
  // The host name differs from the first two hops, which makes it another origin even with the
  // same port, so the bearer token must be left out.
  EXPECT_FALSE(requests[2]["headers"].contains("authorization"));
}

TEST_F(Logout, TooManyRedirectsIsATransportFailure) {
  testing::FakeProvider provider(Json::array({{{"status", 302}, {"headers", {{"Location", "/v3/again"}}}}}));
  auto s = services(&provider);
  run(send_revocation_request("remove_ip", s.api_base_url + "/ips/1", kToken, s));
  const auto lines = log();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "WARN logout_cleanup[remove_ip]: request failed (attempt 1): Number of redirects hit maximum amount");
  // Ten redirects are followed, so one attempt makes 11 requests: the first and ten more. Giving
  // up counts as a transport failure and is retried, which makes 5 times 11, or 55.
  EXPECT_EQ(provider.requests().size(), 5u * 11u);
}

struct TaskCase {
  const char* name;
  // No value and an empty string are separate cases: neither releases an address, but each has its
  // own warning.
  std::optional<std::string> ip_id;
  std::string start;
  std::optional<std::string> skip;  // the warning instead of the release
  // The requests expected at the provider, in order. A skipped release leaves only the token's
  // revocation.
  std::vector<std::string> paths;
};
void PrintTo(const TaskCase& c, std::ostream* os) { *os << c.name; }

// The start line shows the id as it was given, "a/b c", while the request path has it encoded as
// a%2Fb%20c. The three ids that cannot be released each skip that step with a warning, and the
// token is revoked all the same.
const TaskCase kTaskCases[] = {
    {"id given", "a/b c", "INFO logout_cleanup: starting (token_present=true, ip_id=a/b c)", std::nullopt,
     {"/v3/ips/a%2Fb%20c", "/v3/tokens?purge_resources=true"}},
    {"no id", std::nullopt, "INFO logout_cleanup: starting (token_present=true, ip_id=<none>)",
     "WARN logout_cleanup: no ip_id provided — skipping IP release", {"/v3/tokens?purge_resources=true"}},
    {"empty id", "", "INFO logout_cleanup: starting (token_present=true, ip_id=)",
     "WARN logout_cleanup: ip_id was empty — skipping IP release", {"/v3/tokens?purge_resources=true"}},
    {"dot-dot id", "..", "INFO logout_cleanup: starting (token_present=true, ip_id=..)",
     "WARN logout_cleanup: ip_id is not a valid path segment — skipping IP release",
     {"/v3/tokens?purge_resources=true"}},
};

class BackgroundTask : public Logout, public ::testing::WithParamInterface<TaskCase> {};

TEST_P(BackgroundTask, RunsEveryStepInOrder) {
  const auto& c = GetParam();
  // The single 204 repeats, so it answers both the release and the revocation.
  testing::FakeProvider provider(Json::array({{{"status", 204}}}));
  run(logout_background_cleanup(kToken, c.ip_id, services(&provider)));
  // The order is kill switch, address, token. The token comes last because the release request is
  // authorized with it, and revoking it first would take that authorization away. The kill switch
  // uses its default script and reports off at once.
  std::vector<std::string> want = {c.start, "INFO logout_cleanup[kill_switch]: disabled"};
  want.push_back(c.skip ? *c.skip : "INFO logout_cleanup[remove_ip]: ok (204 No Content)");
  want.push_back("INFO logout_cleanup[delete_token]: ok (204 No Content)");
  want.push_back("INFO logout_cleanup: background revocation finished");
  EXPECT_THAT(log(), ElementsAreArray(want));
  std::vector<std::string> paths;
  for (const auto& r : provider.requests()) paths.push_back(r["path"]);
  EXPECT_EQ(paths, c.paths);
}

INSTANTIATE_TEST_SUITE_P(IpId, BackgroundTask, ::testing::ValuesIn(kTaskCases), case_name<TaskCase>);

TEST_F(Logout, StepsFollowEachOtherWhateverBecameOfTheLastOne) {
  // Each step fails in its own way here: the switch stays on, and the provider answers 500 to both
  // requests. The blank token is not empty, so it counts as present.
  testing::FakeProvider provider(Json::array({{{"status", 500}}}));
  kill_switch.outcomes = {true};
  run(logout_background_cleanup(" ", "7", services(&provider)));
  const auto lines = log();
  // The start line, then five warnings and one error for each of the three steps, then the closing
  // line: 20 in total. The errors therefore stand at 6, 12 and 18.
  ASSERT_EQ(lines.size(), 1u + 6u + 6u + 6u + 1u);
  EXPECT_EQ(lines[0], "INFO logout_cleanup: starting (token_present=true, ip_id=7)");
  EXPECT_EQ(lines[6], "ERROR logout_cleanup[kill_switch]: giving up after 5 attempts — kill switch may still be armed");
  EXPECT_EQ(lines[12], "ERROR logout_cleanup[remove_ip]: giving up after 5 attempts");
  EXPECT_EQ(lines[18], "ERROR logout_cleanup[delete_token]: giving up after 5 attempts");
  EXPECT_EQ(lines[19], "INFO logout_cleanup: background revocation finished");
  // Each step starts the schedule afresh, so three steps make 3 times 4 pauses. The kill switch
  // does not go through the provider, which leaves 2 times 5 requests.
  EXPECT_EQ(waits.size(), 12u);
  EXPECT_EQ(provider.requests().size(), 10u);
}

TEST(LogoutSettings, TestBuildsMayPointAtAnotherProvider) {
  // Cleared first, because a value from the surrounding environment would hide the built-in
  // address that is checked next.
  unsetenv("QUOLM_TEST_PROVIDER_API_BASE_URL");
  EXPECT_EQ(provider_api_base_url(), QUOLM_PROVIDER_API_BASE_URL);
  setenv("QUOLM_TEST_PROVIDER_API_BASE_URL", "https://127.0.0.1:1/v3", 1);
  setenv("QUOLM_TEST_CA_FILE", "/tmp/ca.pem", 1);
  // The variable is read on each call and not kept from the first one, or this would still give
  // the built-in address.
  EXPECT_EQ(provider_api_base_url(), "https://127.0.0.1:1/v3");
  EXPECT_EQ(default_revocation_options().ca_file, "/tmp/ca.pem");
  EXPECT_EQ(default_revocation_options().attempt_timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(default_revocation_options().max_redirects, 10);
  // Building the services has to use the same override, otherwise a test build would send its
  // requests to the built-in address.
  EXPECT_EQ(make_logout_services({}, {}).api_base_url, "https://127.0.0.1:1/v3");
}

}  // namespace
}  // namespace quolm::ipc::logout
