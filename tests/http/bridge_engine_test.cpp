/*
 * Sends requests through CurlEngine to local test servers and checks both ends: what the caller
 * receives and what the server logged. Wire prepares a request with its cookie jar, scope rule and
 * resolver, hands it to the engine, and waits on a future because answers come through callbacks.
 * A response is delivered when its head is in, and the body is a separate read with its own
 * errors. Tests that talk to a TLS server must first choose the accepted CA, with trust() or the
 * environment variable.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>

#include "tests/http/engine_support.hpp"

namespace quolm::http {
namespace {

using namespace quolm::http::testing;
using nlohmann::json;

// The longest wait for one callback, so an answer that never comes fails the test and does not
// hang it.
constexpr auto kWait = std::chrono::seconds(30);

// Prepares requests the way `fetch` does and puts them on the wire through the curl engine.
class Wire {
 public:
  // Without a resolver of its own, a test gets a table with two names for the loopback address.
  // One server can then play two origins, and a name outside the table does not resolve.
  explicit Wire(std::shared_ptr<NameResolver> resolver = nullptr)
      : resolver_(resolver ? resolver
                           : std::make_shared<TableResolver>(std::map<std::string, std::vector<std::string>>{
                                 {"api.quolm.test", {"127.0.0.1"}}, {"other.quolm.test", {"127.0.0.1"}}})) {
    context_.cookie_jar = jar_;
    context_.page_url = "quolm://localhost/";
    // One host is out of scope, for the redirect test; the others pass.
    context_.scope_allows = [](const Url& url) { return url.host_text() != "denied.quolm.test"; };
    // The hook reaches resolver_ through this, so a Wire has to stay in place for as long as its
    // context is used.
    context_.hook = [this](ClientBuilder& b) { b.resolver = resolver_; };
  }

  FetchContext& context() { return context_; }
  NameResolver& resolver() { return *resolver_; }

  // `body` replaces the record's data (a megabyte is slow to spell out in JSON).
  quolm::Result<std::unique_ptr<Response>> send(const std::string& config_json, std::optional<Bytes> body = {}) {
    auto config = config_from(config_json);
    if (body) config.data = std::move(body);
    auto prepared = prepare_fetch(std::move(config), context_);
    if (!prepared) return tl::unexpected(prepared.error());
    // std::get throws if the preparation gave something other than a network request, so this
    // helper suits URLs that go to a server.
    auto operation = engine_.make_operation(std::get<NetworkRequest>(std::move(*prepared)));
    std::promise<quolm::Result<std::unique_ptr<Response>>> answer;
    auto future = answer.get_future();
    operation->start([&answer](quolm::Result<std::unique_ptr<Response>> r) { answer.set_value(std::move(r)); });
    // The operation is destroyed when this method returns, yet the response it gave stays
    // readable: the tests read the body afterwards.
    if (future.wait_for(kWait) != std::future_status::ready) return quolm::fail("test: no answer");
    return future.get();
  }

  static quolm::Result<Bytes> read(Response& response) {
    std::promise<quolm::Result<Bytes>> answer;
    auto future = answer.get_future();
    response.read_body([&answer](quolm::Result<Bytes> r) { answer.set_value(std::move(r)); });
    if (future.wait_for(kWait) != std::future_status::ready) return quolm::fail("test: no body");
    return future.get();
  }

  // The body as the page's JSON text, encoded by the engine as it arrives.
  static quolm::Result<std::string> read_text(Response& response) {
    std::promise<quolm::Result<std::string>> answer;
    auto future = answer.get_future();
    response.read_body_base64_json([&answer](quolm::Result<std::string> r) { answer.set_value(std::move(r)); });
    if (future.wait_for(kWait) != std::future_status::ready) return quolm::fail("test: no body");
    return future.get();
  }

 private:
  // One engine serves all sends of a Wire. As the first member it is destroyed last, after the
  // context and the jar.
  CurlEngine engine_;
  std::shared_ptr<CookieJar> jar_ = std::make_shared<CookieJar>();
  std::shared_ptr<NameResolver> resolver_;
  FetchContext context_;
};

// Builds the config's JSON text. What is passed as extra lands directly behind the headers array
// inside the object, so it must begin with a comma, as in ,"maxRedirections":0. The headers
// argument is itself JSON text, an array of name and value pairs.
std::string get(std::uint16_t port, std::string_view path, std::string_view extra = "",
                std::string_view host = "api.quolm.test", std::string_view method = "GET",
                std::string_view headers = "[]") {
  return fmt::format(R"({{"method":"{}","url":"https://{}:{}{}","headers":{}{}}})", method, host, port, path, headers,
                     extra);
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CurlEngine, HeadThenBodyWithHeadersGroupedAsTheyArrived) {
  Provider provider(json{{"/v3/me",
                          {{"status", 201},
                           {"latin1_headers", true},
                           {"headers", json::array({json::array({"Set-Cookie", "a=1"}), json::array({"X-One", "1"}),
                                                    json::array({"Bad Name", "x"}), json::array({"N\u00e9", "x"}),
                                                    json::array({"set-cookie", "b=2"})})},
                           {"body", "hello"}}}});
  trust(provider);
  Wire wire;
  auto response = wire.send(get(provider.port(), "/v3/me"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ((*response)->status, 201);
  EXPECT_EQ((*response)->url, fmt::format("https://api.quolm.test:{}/v3/me", provider.port()));
  // Names come out in small letters, and the second cookie moves up beside the first although
  // X-One was sent between them. The name with a space and the one with a non-ASCII letter are
  // dropped.
  std::vector<HeaderPair> want = {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"x-one", "1"}, {"content-length", "5"}};
  EXPECT_EQ((*response)->headers, want);
  auto body = Wire::read(**response);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(text_of(*body), "hello");
}

TEST(CurlEngine, HeadArrivesWhileTheBodyIsHeldBack) {
  Provider provider(json{{"/slow", {{"body", "late body"}, {"hold", "slow"}}}});
  trust(provider);
  Wire wire;
  auto response = wire.send(get(provider.port(), "/slow"));  // returns although the body never came
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ((*response)->status, 200);
  // The body is released only now, after the head was checked. An engine that waited for the
  // complete exchange would have run into the wait limit in send.
  provider.release("slow");
  auto body = Wire::read(**response);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(text_of(*body), "late body");
}

TEST(CurlEngine, WireCarriesOneContentLengthAndNoExpect) {
  Provider provider(json{{"/up", {{"body", "ok"}}}});
  trust(provider);
  Wire wire;
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> content_length;
    std::vector<std::string> content_type;
    std::optional<Bytes> body = {};
  };
  // The bytes 123 and 125 are "{}", so the caller's Content-Length of 99 gives way to the real 2.
  // Method names are case-sensitive: "post" is not POST, so no zero length is added for it.
  const std::vector<Case> cases = {
      {"POST without data", get(provider.port(), "/up", "", "api.quolm.test", "POST"), {"0"}, {}},
      {"PUT without data", get(provider.port(), "/up", "", "api.quolm.test", "PUT"), {"0"}, {}},
      {"POST with over 1 MiB", get(provider.port(), "/up", "", "api.quolm.test", "POST"),
       {std::to_string(1024 * 1024 + 1)}, {}, Bytes(1024 * 1024 + 1, 'b')},
      {"PATCH with an empty body", get(provider.port(), "/up", R"(,"data":[])", "api.quolm.test", "PATCH"), {"0"}, {}},
      {"caller's content type", get(provider.port(), "/up", R"(,"data":[123,125])", "api.quolm.test", "POST",
                                    R"([["Content-Type","application/json"],["Content-Length","99"]])"),
       {"2"}, {"application/json"}},
      {"post in small letters", get(provider.port(), "/up", "", "api.quolm.test", "post"), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = wire.send(c.config, c.body);
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_TRUE(Wire::read(**response));
    const auto logged = provider.requests().back();
    EXPECT_EQ(wire_headers(logged, "content-length"), c.content_length);
    EXPECT_EQ(wire_headers(logged, "content-type"), c.content_type);
    // libcurl adds Expect: 100-continue by itself to large HTTP/1.1 uploads, and the body one byte
    // over 1 MiB is large enough for that.
    EXPECT_TRUE(wire_headers(logged, "expect").empty());
    EXPECT_EQ(wire_headers(logged, "user-agent"), std::vector<std::string>{std::string(kDefaultUserAgent)});
    EXPECT_EQ(wire_headers(logged, "accept"), std::vector<std::string>{"*/*"});
    // The page's URL has a scheme of its own, for which the serialized origin is "null".
    EXPECT_EQ(wire_headers(logged, "origin"), std::vector<std::string>{"null"});
    EXPECT_TRUE(wire_headers(logged, "accept-encoding").empty());
  }
  // The newest logged request is that of the last case, the one with the method in small letters,
  // which must reach the server unchanged.
  EXPECT_EQ(provider.requests().back()["body"], "");
  EXPECT_EQ(request_line(provider.requests().back()), "post /up HTTP/1.1");
}

TEST(CurlEngine, RedirectsWithinTheLimitAndScope) {
  const std::string base = "https://api.quolm.test";
  Provider provider(json{
      {"/r1", {{"status", 302}, {"reason", "Found"}, {"headers", json::array({json::array({"Location", "/r2"})})}}},
      {"/r2", {{"status", 301}, {"headers", json::array({json::array({"Location", "r3?x=1"})})}}},
      {"/r3", {{"body", "landed"}}},
      {"/out", {{"status", 307}, {"headers", json::array({json::array({"Location", "https://denied.quolm.test/"})})}}},
      {"/ftp", {{"status", 302}, {"headers", json::array({json::array({"Location", "ftp://api.quolm.test/"})})}}},
  });
  trust(provider);
  Wire wire;
  const auto url = [&](const char* path) { return fmt::format("https://api.quolm.test:{}{}", provider.port(), path); };
  struct Case {
    const char* name;
    std::string path;
    std::string extra;
    std::optional<std::uint16_t> status;  // nothing: the send fails with `error`
    std::string final_url;
    std::string error;
  };
  // The limit counts hops. From /r1 through /r2 to /r3 there are two, so a limit of 2 is enough,
  // while a limit of 1 fails at /r2, the address that asked for one hop too many. The relative
  // location "r3?x=1" is resolved against /r2.
  const std::vector<Case> cases = {
      {"limit 0 delivers the redirect", "/r1", R"(,"maxRedirections":0)", 302, url("/r1"), ""},
      {"default limit follows the chain", "/r1", "", 200, url("/r3?x=1"), ""},
      {"limit 2 is enough", "/r1", R"(,"maxRedirections":2)", 200, url("/r3?x=1"), ""},
      {"limit 1 is not", "/r1", R"(,"maxRedirections":1)", std::nullopt, "",
       fmt::format("error following redirect for url ({}): too many redirects", url("/r2"))},
      {"out of scope", "/out", "", std::nullopt, "",
       fmt::format("error following redirect for url ({}): url not allowed on the configured scope: "
                   "https://denied.quolm.test/", url("/out"))},
      {"to another scheme", "/ftp", "", std::nullopt, "",
       fmt::format("error following redirect for url ({}): scheme ftp not supported", url("/ftp"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = wire.send(get(provider.port(), c.path, c.extra));
    // A case without a status expects the send itself to fail: no response is delivered, not even
    // the redirect.
    if (!c.status) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().message, c.error);
      EXPECT_EQ(response.error().code, static_cast<int>(BridgeErrorKind::kNetwork));
      continue;
    }
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ((*response)->status, *c.status);
    EXPECT_EQ((*response)->url, c.final_url);
  }
  for (const auto& logged : provider.requests()) EXPECT_EQ(request_line(logged).find("denied"), std::string::npos);
}

TEST(CurlEngine, RedirectMethodRulesFollowBrowsers) {
  Provider provider(json{
      {"/see-other", {{"status", 303}, {"headers", json::array({json::array({"Location", "/land"})})}}},
      {"/found", {{"status", 302}, {"headers", json::array({json::array({"Location", "/land"})})}}},
      {"/temporary", {{"status", 307}, {"headers", json::array({json::array({"Location", "/land"})})}}},
      {"/land", {{"body", "ok"}}},
  });
  trust(provider);
  Wire wire;
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string want_line;
    std::string want_body;
    std::vector<std::string> want_content_type;
  };
  // A 303 turns PUT into GET, while a 302 does so for POST and leaves DELETE alone. Where the
  // method becomes GET, the body and its content type go together; a 307 keeps method, body and
  // type.
  const std::vector<Case> cases = {
      {"303 after PUT becomes GET", "PUT", "/see-other", "GET /land HTTP/1.1", "", {}},
      {"302 after POST becomes GET", "POST", "/found", "GET /land HTTP/1.1", "", {}},
      {"302 after DELETE keeps it", "DELETE", "/found", "DELETE /land HTTP/1.1", "{}", {"application/json"}},
      {"307 keeps POST and its body", "POST", "/temporary", "POST /land HTTP/1.1", "{}", {"application/json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = wire.send(get(provider.port(), c.path, R"(,"data":[123,125])", "api.quolm.test", c.method,
                                  R"([["Content-Type","application/json"]])"));
    ASSERT_TRUE(response) << response.error().message;
    const auto logged = provider.requests().back();
    EXPECT_EQ(request_line(logged), c.want_line);
    EXPECT_EQ(logged["body"], c.want_body);
    EXPECT_EQ(wire_headers(logged, "content-type"), c.want_content_type);
    // After a change to GET the header must be missing altogether, not sent as 0, so the count is
    // 0 for an empty body and 1 otherwise.
    EXPECT_EQ(wire_headers(logged, "content-length").size(), c.want_body.empty() ? 0u : 1u);
  }
}

TEST(CurlEngine, CredentialsAndCookiesStayWithTheirOrigin) {
  Provider provider(json{
      {"/login", {{"headers", json::array({json::array({"Set-Cookie", "sid=s3cret; Path=/"})})}}},
      {"/hop-same", {{"status", 307}, {"headers", json::array({json::array({"Location", "/seen"})})}}},
      {"/seen", {{"body", "ok"}}},
  });
  trust(provider);
  Wire wire;
  // Same server and port under another host name, which makes it a different origin.
  const std::string other = fmt::format("https://other.quolm.test:{}/seen", provider.port());
  // A cross-origin hop, scripted after the port is known.
  ASSERT_TRUE(wire.send(get(provider.port(), "/login")));
  auto same = wire.send(get(provider.port(), "/hop-same", "", "api.quolm.test", "GET", R"([["Authorization","Bearer t"]])"));
  ASSERT_TRUE(same);
  auto logged = provider.requests().back();
  EXPECT_EQ(wire_headers(logged, "authorization"), std::vector<std::string>{"Bearer t"});
  EXPECT_EQ(wire_headers(logged, "cookie"), std::vector<std::string>{"sid=s3cret"});

  Provider redirector(json{{"/hop-away", {{"status", 302}, {"headers", json::array({json::array({"Location", other})})}}}});
  // Both servers' CAs differ; this test only needs the redirector's chain to the other server,
  // so trust a bundle of both.
  const auto bundle = std::filesystem::path(redirector.log_path()).parent_path() / "bundle.pem";
  {
    // The inner scope closes the stream, so the complete bundle is on disk before its path is put
    // into the environment.
    std::ofstream out(bundle);
    out << std::ifstream(provider.ca_file()).rdbuf() << std::ifstream(redirector.ca_file()).rdbuf();
  }
  // The last argument lets this replace a value that is already set.
  setenv("QUOLM_TEST_CA_FILE", bundle.c_str(), 1);
  // The redirector sets its own cookie, then sends the request to the other origin.
  auto away = wire.send(get(redirector.port(), "/hop-away", "", "api.quolm.test", "GET",
                            R"([["Authorization","Bearer t"]])"));
  ASSERT_TRUE(away) << away.error().message;
  EXPECT_EQ((*away)->url, other);
  logged = provider.requests().back();
  EXPECT_EQ(request_line(logged), "GET /seen HTTP/1.1");
  // The caller gave this header for the first host, so it must not follow the redirect to another
  // one, unlike in the hop above that stayed on its origin.
  EXPECT_TRUE(wire_headers(logged, "authorization").empty());
  EXPECT_TRUE(wire_headers(logged, "cookie").empty());  // api.quolm.test's cookie is not other's
}

TEST(CurlEngine, CookiesAreSharedBetweenRequests) {
  Provider provider(json{{"/set", {{"headers", json::array({json::array({"Set-Cookie", "k=v1; Path=/"})})}}},
                         {"/use", {{"body", "x"}}}});
  trust(provider);
  Wire wire;
  ASSERT_TRUE(wire.send(get(provider.port(), "/set")));
  ASSERT_TRUE(wire.send(get(provider.port(), "/use")));  // a new client, the same jar
  EXPECT_EQ(wire_headers(provider.requests().back(), "cookie"), std::vector<std::string>{"k=v1"});
  Wire fresh;  // another jar, as after a restart
  ASSERT_TRUE(fresh.send(get(provider.port(), "/use")));
  EXPECT_TRUE(wire_headers(provider.requests().back(), "cookie").empty());
}

TEST(CurlEngine, WrongCaOrWrongNameFails) {
  Provider provider(json{{"/", {{"body", "x"}}}}, "api.quolm.test");
  // Same host name, but a CA of its own, so accepting this one must not make the first server
  // acceptable.
  Provider stranger(json{{"/", {{"body", "x"}}}}, "api.quolm.test");
  trust(stranger);
  Wire wire;
  auto wrong_ca = wire.send(get(provider.port(), "/"));
  ASSERT_FALSE(wrong_ca);
  // Only the beginning is compared, because the rest is worded by the TLS library.
  EXPECT_TRUE(wrong_ca.error().message.starts_with(
      fmt::format("error sending request for url (https://api.quolm.test:{}/): ", provider.port())))
      << wrong_ca.error().message;
  trust(provider);
  // The CA is now the right one and the address the same, so what is left to fail is the host name
  // missing from the certificate.
  auto wrong_name = wire.send(get(provider.port(), "/", "", "other.quolm.test"));
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().code, static_cast<int>(BridgeErrorKind::kNetwork));
  // The same server with its proper name and CA works, which rules out other causes for the two
  // failures.
  EXPECT_TRUE(wire.send(get(provider.port(), "/")));
  EXPECT_EQ(provider.requests().size(), 1u);  // only the trusted, matching exchange got through
}

// The CA bundle is read once per file for all the engine's connections (each request has its
// own connection), not once per connection; a bundle that cannot be read is curl's to report.
TEST(CurlEngine, TrustBundleIsReadOncePerFile) {
  Provider provider(json{{"/", {{"body", "x"}}}});
  quolm::testing::TempDir dir;
  const auto bundle = dir.path() / "bundle.pem";
  std::filesystem::copy_file(provider.ca_file(), bundle);
  setenv("QUOLM_TEST_CA_FILE", bundle.c_str(), 1);
  Wire wire;
  auto first = wire.send(get(provider.port(), "/"));
  ASSERT_TRUE(first) << first.error().message;
  // The temporary stream closes at the end of this statement, so the file is already spoiled when
  // the next request starts. That request can then succeed only with the certificates read
  // earlier.
  std::ofstream(bundle, std::ios::trunc) << "not a certificate\n";
  auto second = wire.send(get(provider.port(), "/"));
  EXPECT_TRUE(second) << second.error().message;

  // A path not read before gets no help from the earlier bundle: it has to be opened, and the
  // failure must name the file.
  const auto missing = dir.path() / "missing.pem";
  setenv("QUOLM_TEST_CA_FILE", missing.c_str(), 1);
  auto refused = wire.send(get(provider.port(), "/"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find(missing.string()), std::string::npos) << refused.error().message;
  // The request with the missing bundle must not have reached the server, so only the first two
  // are logged.
  EXPECT_EQ(provider.requests().size(), 2u);
}

TEST(CurlEngine, NamesAreResolvedOnlyByTheClientsResolver) {
  // The certificate covers all three names used here, so a failure for localhost cannot come from
  // certificate checking.
  Provider provider(json{{"/", {{"body", "x"}}}}, "api.quolm.test,localhost,127.0.0.1");
  trust(provider);
  auto resolver = std::make_shared<TableResolver>(std::map<std::string, std::vector<std::string>>{
      {"api.quolm.test", {"127.0.0.1"}}});
  Wire wire(resolver);
  ASSERT_TRUE(wire.send(get(provider.port(), "/")));
  // localhost is in the system's hosts file, but the client may not ask the system.
  auto system_name = wire.send(get(provider.port(), "/", "", "localhost"));
  ASSERT_FALSE(system_name);
  EXPECT_EQ(system_name.error().message,
            fmt::format("error sending request for url (https://localhost:{}/): dns error: no record found for localhost",
                        provider.port()));
  ASSERT_TRUE(wire.send(get(provider.port(), "/", "", "127.0.0.1")));  // a literal needs no lookup
  // The exact list shows two things: localhost was asked of this resolver and of no other, and the
  // literal address was not asked at all.
  EXPECT_EQ(resolver->asked(), (std::vector<std::string>{"api.quolm.test", "localhost"}));
}

// A resolver whose server never answers: it gives up only at the deadline or when cancelled.
class SilentResolver final : public NameResolver {
 public:
  quolm::Result<std::vector<std::string>> resolve(std::string_view host, Deadline deadline,
                                                  std::stop_token cancel) override {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake-up goes back to waiting. Waiting with a stop
    // token is offered by condition_variable_any, not by the plain condition_variable.
    cv.wait_until(lock, cancel, deadline, [] { return false; });
    return quolm::fail(fmt::format("name lookup for {} timed out", host));
  }
};

TEST(CurlEngine, ConnectTimeoutCoversTheNameLookup) {
  Wire wire(std::make_shared<SilentResolver>());
  // Port 1 is not contacted, since the lookup never gives an address. The connect timeout has to
  // end the wait, and the expected text is the engine's own, not the resolver's.
  auto response = wire.send(get(1, "/", R"(,"connectTimeout":50)"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "error sending request for url (https://api.quolm.test:1/): connection timed out while resolving api.quolm.test");
}

TEST(CurlEngine, TruncatedBodyFailsTheRead) {
  Provider provider(json{{"/cut", {{"body", "partial"}, {"truncate", true}}}});
  trust(provider);
  Wire wire;
  // Head and body failures have different prefixes: this one is for reading, while a send that
  // fails says "error sending request".
  const std::string prefix =
      fmt::format("error reading response body for url (https://api.quolm.test:{}/cut): ", provider.port());
  auto response = wire.send(get(provider.port(), "/cut"));
  // The head arrives complete, so the send succeeds and the cut shows only when the body is read.
  ASSERT_TRUE(response) << response.error().message;
  auto body = Wire::read(**response);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().code, static_cast<int>(BridgeErrorKind::kNetwork));
  EXPECT_TRUE(body.error().message.starts_with(prefix)) << body.error().message;

  // The same cut is met again through the text path, which must fail with the same kind and prefix
  // and not return the part encoded so far.
  response = wire.send(get(provider.port(), "/cut"));
  ASSERT_TRUE(response) << response.error().message;
  auto text = Wire::read_text(**response);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, static_cast<int>(BridgeErrorKind::kNetwork));
  EXPECT_TRUE(text.error().message.starts_with(prefix)) << text.error().message;
}

// The text encoded while the body arrives is the text of the whole body, however the body is
// framed and cut into pieces on the way.
TEST(CurlEngine, BodyReadAsTextMatchesTheBytes) {
  // The chunks hold 1, 2, 4 and 5 bytes and so end after 1, 3, 7 and 12. Base64 works in groups of
  // 3, so a byte left over at the first and third border has to be carried into the next piece.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                              "1\r\na\r\n2\r\nbc\r\n4\r\ndefg\r\n5\r\nhijkl\r\n0\r\n\r\n";
  // The last path sends neither a length nor chunks, so the closed connection is what marks the
  // end of its body.
  Provider provider(json{{"/empty", {{"body", ""}}},
                         {"/short", {{"body", "fo"}}},
                         {"/large", {{"body_size", 1024 * 1024 + 1}}},
                         {"/chunked", {{"raw", chunked}}},
                         {"/until-close", {{"raw", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end"}}}});
  trust(provider);
  Wire wire;
  for (const char* path : {"/empty", "/short", "/large", "/chunked", "/until-close"}) {
    SCOPED_TRACE(path);
    // Each path is requested twice, once read as bytes and once as text, so the two ways of
    // reading can be compared.
    auto first = wire.send(get(provider.port(), path));
    ASSERT_TRUE(first) << first.error().message;
    auto bytes = Wire::read(**first);
    ASSERT_TRUE(bytes) << bytes.error().message;
    auto second = wire.send(get(provider.port(), path));
    ASSERT_TRUE(second) << second.error().message;
    auto text = Wire::read_text(**second);
    ASSERT_TRUE(text) << text.error().message;
    // The reference is the encoder that works on a complete body. For the large one, 1048577 bytes
    // leave 2 over, so padding is covered as well.
    EXPECT_EQ(*text, base64_json_string(*bytes));
  }
  auto chunked_body = wire.send(get(provider.port(), "/chunked"));
  ASSERT_TRUE(chunked_body);
  // 12 bytes make exactly 4 groups, so the text has 16 characters and no padding.
  EXPECT_EQ(Wire::read_text(**chunked_body).value_or(""), R"("YWJjZGVmZ2hpamts")");  // abcdefghijkl
}

// Threads whose job is done wait for the next one: in sequence and at once, every request is
// answered, and none of the engine's threads is left once it is gone.
TEST(CurlEngine, WorkerThreadsServeRequestsAndEndWithTheEngine) {
  Provider provider(json{{"/a", {{"body", "a body"}}}});
  trust(provider);
  // Counted after the server has started and before the engine exists, so the server's threads are
  // part of the starting number.
  const auto before = thread_count();
  {
    Wire wire;
    // Returns either the body or the error text, so a failed request shows its reason in the
    // comparison.
    auto one = [&] {
      auto response = wire.send(get(provider.port(), "/a"));
      if (!response) return response.error().message;
      auto body = Wire::read(**response);
      return body ? text_of(*body) : body.error().message;
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(one(), "a body");
    std::vector<std::future<std::string>> together;
    // launch::async gives each call its own thread; a deferred call would run only at get(), one
    // after another. The 24 calls share one Wire, so send runs on several threads at a time.
    for (int i = 0; i < 24; ++i) together.push_back(std::async(std::launch::async, one));
    for (auto& answer : together) EXPECT_EQ(answer.get(), "a body");
    // One more request after the burst shows that the engine still takes work once its threads
    // have gone idle.
    EXPECT_EQ(one(), "a body");
  }
  // The inner scope has ended the engine and the finished async calls, so the count must be
  // exactly what it was before, not merely close to it.
  EXPECT_EQ(thread_count(), before);
}

TEST(CurlEngine, MisbehavingServersFailTheSend) {
  // One answer has no HTTP status line, one is empty, and one stops inside a header name. None
  // completes a head, so the error belongs to the send and not to a body read.
  Provider provider(json{
      {"/garbage", {{"raw", "this is not HTTP\r\n\r\n"}}},
      {"/silence", {{"raw", ""}}},
      {"/half-head", {{"raw", "HTTP/1.1 200 OK\r\nContent-Le"}}},
  });
  trust(provider);
  Wire wire;
  for (const char* path : {"/garbage", "/silence", "/half-head"}) {
    SCOPED_TRACE(path);
    auto response = wire.send(get(provider.port(), path));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, static_cast<int>(BridgeErrorKind::kNetwork));
    EXPECT_TRUE(response.error().message.starts_with(
        fmt::format("error sending request for url (https://api.quolm.test:{}{}): ", provider.port(), path)))
        << response.error().message;
  }
}

TEST(CurlEngine, ProxiesPlainAndTunnelWithBasicAuthAndNoProxy) {
  Provider secure(json{{"/p", {{"body", "via tunnel"}}}});
  Provider plain(json{{"/p", {{"body", "via proxy"}}}}, "", false);
  trust(secure);
  // The password contains a space, which has to survive the JSON config and the encoding of the
  // credentials.
  ForwardProxy proxy("user:pa ss");
  Wire wire;
  const std::string proxy_url = fmt::format("http://127.0.0.1:{}", proxy.port());
  // With fmt's doubled braces resolved, this adds a "proxy" object whose "all" entry applies to
  // both http and https.
  const std::string with_auth = fmt::format(R"(,"proxy":{{"all":{{"url":"{}","basicAuth":{{"username":"user","password":"pa ss"}}}}}})", proxy_url);

  // For https the proxy sees only a CONNECT with host and port; the request itself travels inside
  // the tunnel.
  auto tunnelled = wire.send(get(secure.port(), "/p", with_auth));
  ASSERT_TRUE(tunnelled) << tunnelled.error().message;
  EXPECT_EQ(text_of(*Wire::read(**tunnelled)), "via tunnel");
  // Written out in full because get() builds https addresses only. Plain http needs no tunnel: the
  // proxy receives the request with its absolute URL and passes it on.
  auto forwarded = wire.send(fmt::format(R"({{"method":"GET","url":"http://api.quolm.test:{}/p","headers":[]{}}})",
                                         plain.port(), with_auth));
  ASSERT_TRUE(forwarded) << forwarded.error().message;
  EXPECT_EQ(text_of(*Wire::read(**forwarded)), "via proxy");
  // Without credentials the proxy's 407 ends the tunnel before any request reaches the server.
  auto refused = wire.send(get(secure.port(), "/p", fmt::format(R"(,"proxy":{{"https":"{}"}})", proxy_url)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            fmt::format("error sending request for url (https://api.quolm.test:{}/p): CONNECT tunnel failed, response 407",
                        secure.port()));
  // The one logged request is the tunnelled one from the start.
  EXPECT_EQ(secure.requests().size(), 1u);

  const auto seen = proxy.requests();
  // At least two, since the proxy may also have logged the refused CONNECT; the checks below use
  // just the first two.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(request_line(seen[0]), fmt::format("CONNECT api.quolm.test:{} HTTP/1.1", secure.port()));
  // This is the base64 form of the user name, a colon and the password, space included.
  EXPECT_EQ(wire_headers(seen[0], "proxy-authorization"), std::vector<std::string>{"Basic dXNlcjpwYSBzcw=="});
  EXPECT_EQ(request_line(seen[1]), fmt::format("GET http://api.quolm.test:{}/p HTTP/1.1", plain.port()));

  // The no-proxy list sends the request past the proxy (straight to the server).
  const std::size_t before = proxy.requests().size();
  // The entry names the parent domain, and it must also cover the api host below it.
  auto direct = wire.send(get(secure.port(), "/p",
                              fmt::format(R"(,"proxy":{{"all":{{"url":"{}","noProxy":"quolm.test"}}}})", proxy_url)));
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(proxy.requests().size(), before);
  // An http-only proxy is not used for https.
  auto https_direct = wire.send(get(secure.port(), "/p", fmt::format(R"(,"proxy":{{"http":"{}"}})", proxy_url)));
  ASSERT_TRUE(https_direct);
  EXPECT_EQ(proxy.requests().size(), before);
}

}  // namespace
}  // namespace quolm::http
