#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "custom-plugins/http/bridge_plugin.hpp"
#include "framework/app.hpp"
#include "tests/http/engine_support.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_dns.hpp"
#include "tests/support/loopback_ports.hpp"

namespace quolm::http {
namespace {

using namespace quolm::http::testing;
using quolm::testing::eventually;
using quolm::testing::FakeDns;
using nlohmann::json;
namespace json_text = quolm::json;

// The plugin in an application with window `main`'s grants and the given scope entries.
struct BridgeApp {
  std::shared_ptr<framework::LoopExecutor> main = std::make_shared<framework::LoopExecutor>();
  std::unique_ptr<framework::App> app;
  std::shared_ptr<framework::Webview> view = std::make_shared<framework::Webview>("main", "main");

  BridgeApp(ClientBuilderHookPtr hook, std::vector<json> allow, std::vector<json> deny = {}) {
    framework::PermissionTable table;
    for (const char* command : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "Fetch"}) {
      table.entries[std::string("plugin:http|") + command] = framework::PermissionEntry{{"main"}, {}, true, 1};
    }
    table.command_scopes[1] = framework::ScopeLists{std::move(allow), std::move(deny)};
    framework::AppBuilder builder;
    builder.plugin(init_http_bridge(std::move(hook))).permissions(std::move(table)).runtime_threads(2, 1);
    auto built = builder.build(main);
    EXPECT_TRUE(built);
    app = std::move(*built);
    view->set_url("quolm://localhost/index.html");
  }

  framework::InvokeResponse call(const std::string& command, json args) {
    std::optional<framework::InvokeResponse> answer;
    app->handle_invoke(app->make_invoke("plugin:http|" + command, std::move(args), framework::Caller{view, true, true},
                                        [&](framework::InvokeResponse r) { answer = std::move(r); }));
    main->run([&] { return answer.has_value(); });
    return *answer;
  }

  // As the host delivers a page's call: the arguments' JSON text through the invoke parser.
  framework::InvokeResponse call_text(const std::string& command, std::string_view args_text) {
    auto args = json_text::parse_value(args_text);
    EXPECT_TRUE(args);
    return call(command, std::move(*args));
  }

  // Starts a command and leaves its answer to come later.
  std::shared_ptr<std::optional<framework::InvokeResponse>> start(const std::string& command, json args) {
    auto slot = std::make_shared<std::optional<framework::InvokeResponse>>();
    app->handle_invoke(app->make_invoke("plugin:http|" + command, std::move(args), framework::Caller{view, true, true},
                                        [slot](framework::InvokeResponse r) { *slot = std::move(r); }));
    return slot;
  }
  // The answer may already have been delivered while the loop ran for another call.
  void wait(const std::shared_ptr<std::optional<framework::InvokeResponse>>& slot) {
    if (!slot->has_value()) main->run([&] { return slot->has_value(); });
  }
};

json fetch_args(const std::string& url, const std::string& method = "GET", json headers = json::array()) {
  return json{{"clientConfig", {{"method", method}, {"url", url}, {"headers", headers}}}};
}

TEST(HttpBridgePlugin, FetchSendReadThroughTheFakeDns) {
  Provider provider(json{{"/v3/me", {{"body", "{\"id\":7}"}, {"headers", json::array({json::array({"X-A", "1"})})}}}});
  trust(provider);
  FakeDns dns("api.quolm.test A 127.0.0.1\n");
  BridgeApp bridge(make_client_builder_hook({dns.server()}), {json{{"url", "https://api.quolm.test:*/*"}}});
  const std::string url = fmt::format("https://api.quolm.test:{}/v3/me", provider.port());

  auto fetched = bridge.call("fetch", fetch_args(url, "POST", json::array({json::array({"Cookie", "x=1"})})));
  ASSERT_TRUE(fetched.ok) << fetched.json;
  const auto rid = json::parse(fetched.json).get<std::uint32_t>();
  EXPECT_TRUE(dns.queries().empty());  // preparing touches no network

  auto head = bridge.call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.ok) << head.json;
  const auto parsed = json::parse(head.json);
  EXPECT_EQ(head.json, fmt::format(R"({{"status":200,"statusText":"OK","headers":[["x-a","1"],["content-length","8"]],)"
                                   R"("url":"{}","rid":{}}})",
                                   url, parsed["rid"].get<std::uint32_t>()));
  auto body = bridge.call("fetch_read_body", {{"rid", parsed["rid"]}});
  ASSERT_TRUE(body.ok) << body.json;
  EXPECT_EQ(body.json, R"("eyJpZCI6N30=")");  // {"id":7}

  const auto logged = provider.requests().at(0);
  EXPECT_TRUE(wire_headers(logged, "cookie").empty());
  EXPECT_EQ(wire_headers(logged, "content-length"), std::vector<std::string>{"0"});
  EXPECT_EQ(dns.queries(), std::vector<std::string>{"api.quolm.test A"});
}

TEST(HttpBridgePlugin, RefusalsReachThePageAsText) {
  FakeDns dns("");
  BridgeApp bridge(make_client_builder_hook({dns.server()}), {json{{"url", "https://api.quolm.test/*"}}},
                   {json("https://api.quolm.test/admin/*")});
  struct Case {
    const char* name;
    std::string command;
    json args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no record", "fetch", json::object(),
       R"("invalid args `clientConfig` for command `fetch`: command fetch missing required key clientConfig")"},
      {"ftp", "fetch", fetch_args("ftp://api.quolm.test/a"), R"("scheme ftp not supported")"},
      {"outside the scope", "fetch", fetch_args("http://api.quolm.test/a"),
       R"("url not allowed on the configured scope: http://api.quolm.test/a")"},
      {"denied path", "fetch", fetch_args("https://api.quolm.test/admin/x"),
       R"("url not allowed on the configured scope: https://api.quolm.test/admin/x")"},
      {"bad rid", "fetch_send", json{{"rid", -1}},
       R"("invalid args `rid` for command `fetch_send`: invalid value: integer `-1`, expected u32")"},
      {"unknown id", "fetch_read_body", json{{"rid", 12345}}, R"("The resource id 12345 is invalid.")"},
      {"other capitals", "Fetch", fetch_args("https://api.quolm.test/a"), R"("Command plugin:http|Fetch not found")"},
      {"not granted", "fetch_cancel_body", json{{"rid", 1}}, R"("Command plugin:http|fetch_cancel_body not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = bridge.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.want);
  }
  EXPECT_TRUE(dns.queries().empty());
  EXPECT_EQ(bridge.view->resources().size(), 0u);
}

TEST(HttpBridgePlugin, BadScopeEntryFailsEveryFetch) {
  BridgeApp bridge(nullptr, {json(5)});
  auto answer = bridge.call("fetch", fetch_args("data:,x"));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, R"("error deserializing scope: data did not match any variant of untagged enum EntryRaw")");
  EXPECT_TRUE(bridge.call("fetch_cancel", {{"rid", 1}}).json.find("is invalid") != std::string::npos);
}

TEST(HttpBridgePlugin, CancelWhileTheServerIsSilent) {
  Provider provider(json{{"/stall", {{"hold_head", "stall"}}}});
  trust(provider);
  FakeDns dns("api.quolm.test A 127.0.0.1\n");
  BridgeApp bridge(make_client_builder_hook({dns.server()}), {json("https://api.quolm.test:*/*")});
  auto fetched = bridge.call("fetch", fetch_args(fmt::format("https://api.quolm.test:{}/stall", provider.port())));
  ASSERT_TRUE(fetched.ok) << fetched.json;
  const auto rid = json::parse(fetched.json).get<std::uint32_t>();
  auto send = bridge.start("fetch_send", {{"rid", rid}});
  // Once the server has the request, cancel it.
  eventually([&] { return !provider.requests().empty(); });
  ASSERT_EQ(provider.requests().size(), 1u);
  auto cancel = bridge.call("fetch_cancel", {{"rid", rid}});
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.json, "null");
  bridge.wait(send);
  EXPECT_FALSE((*send)->ok);
  EXPECT_EQ((*send)->json, R"("Request canceled")");
  EXPECT_EQ(bridge.call("fetch_send", {{"rid", rid}}).json, fmt::format(R"("The resource id {} is invalid.")", rid));
  EXPECT_EQ(bridge.view->resources().size(), 0u);
  provider.release("stall");
}

// The arguments of a POST to `url` whose body is `body`, as the page's JSON text.
std::string post_text(const std::string& url, const std::vector<std::uint8_t>& body) {
  std::string text = fmt::format(R"x({{"clientConfig":{{"method":"POST","url":"{}","headers":[],"data":[)x", url);
  static const auto numbers = [] {
    std::array<std::string, 256> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::to_string(i) + ",";
    return out;
  }();
  text.reserve(text.size() + body.size() * 4 + 8);
  for (const std::uint8_t byte : body) text += numbers[byte];
  if (!body.empty()) text.pop_back();
  return text + "]}}";
}

// Request bodies come as the page's text of byte values: they reach the server as sent, and
// one over 16 MiB is refused before anything is sent, the program answering on as before.
TEST(HttpBridgePlugin, RequestBodiesThroughTheInvokeParser) {
  Provider provider(json{{"/echo", {{"body", "ok"}}}});
  trust(provider);
  FakeDns dns("api.quolm.test A 127.0.0.1\n");
  BridgeApp bridge(make_client_builder_hook({dns.server()}), {json("https://api.quolm.test:*/*")});
  const std::string url = fmt::format("https://api.quolm.test:{}/echo", provider.port());

  std::vector<std::uint8_t> every(512);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i * 7);
  auto fetched = bridge.call_text("fetch", post_text(url, every));
  ASSERT_TRUE(fetched.ok) << fetched.json;
  auto head = bridge.call("fetch_send", {{"rid", json::parse(fetched.json)}});
  ASSERT_TRUE(head.ok) << head.json;
  auto seen = provider.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string sent = seen[0]["body"].get<std::string>();  // Latin-1: one character per byte
  std::vector<std::uint8_t> received;
  for (std::size_t i = 0; i < sent.size();) {
    const auto c = static_cast<unsigned char>(sent[i]);
    if (c < 0x80) {
      received.push_back(c);
      ++i;
    } else {
      received.push_back(
          static_cast<std::uint8_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(sent[i + 1]) & 0x3F)));
      i += 2;
    }
  }
  EXPECT_EQ(received, every);

  struct Case {
    const char* name;
    std::size_t size;
    std::string want;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"16 MiB exactly", kMaxRequestBody, ""},
      {"17 MiB", 17u << 20, R"x("request body too large: 17825792 bytes, the limit is 16777216 bytes (16 MiB)")x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = bridge.call_text("fetch", post_text(url, std::vector<std::uint8_t>(c.size, 0xAB)));
    EXPECT_EQ(answer.ok, c.want.empty()) << answer.json.substr(0, 200);
    if (!c.want.empty()) {
      EXPECT_EQ(answer.json, c.want);
    }
  }
  EXPECT_EQ(provider.requests().size(), 1u);
  // Still answering: a request prepared after the refusal goes out.
  auto after = bridge.call("fetch", fetch_args(url));
  ASSERT_TRUE(after.ok) << after.json;
  EXPECT_TRUE(bridge.call("fetch_send", {{"rid", json::parse(after.json)}}).ok);
  EXPECT_EQ(provider.requests().size(), 2u);
}

// A proxy is an address the request reaches: one outside the scope is refused by fetch, so a
// listener of the page's choosing never sees a connection, let alone the credentials.
TEST(HttpBridgePlugin, ProxyOutsideTheScopeIsRefusedBeforeAnyByte) {
  quolm::testing::IdleListener evil;
  FakeDns dns("api.quolm.test A 127.0.0.1\n");
  BridgeApp bridge(make_client_builder_hook({dns.server()}), {json("https://api.quolm.test:*/*")});
  const std::string address = fmt::format("127.0.0.1:{}", evil.port());
  const std::string want = fmt::format(R"("url not allowed on the configured scope: http://{}/")", address);
  struct Case {
    const char* name;
    json proxy;
  };
  const std::vector<Case> cases = {
      {"for every scheme, with credentials",
       {{"all", {{"url", "http://" + address}, {"basicAuth", {{"username", "u"}, {"password", "secret"}}}}}}},
      {"for https, credentials in the URL", {{"https", "http://u:secret@" + address}}},
      {"for http only, not the request's scheme", {{"http", "http://" + address}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = fetch_args("https://api.quolm.test/v3/me");
    args["clientConfig"]["proxy"] = c.proxy;
    args["clientConfig"]["connectTimeout"] = 2000;
    auto fetched = bridge.call("fetch", args);
    EXPECT_FALSE(fetched.ok);
    EXPECT_EQ(fetched.json, want);
    if (fetched.ok) bridge.call("fetch_send", {{"rid", json::parse(fetched.json)}});
    EXPECT_FALSE(evil.was_contacted());
  }
  EXPECT_EQ(bridge.view->resources().size(), 0u);
  EXPECT_TRUE(dns.queries().empty());
}

// Nothing but the cookie jar carries over: the second request to the same server opens its
// own connection with a full handshake, resuming nothing of the first.
TEST(HttpBridgePlugin, EveryRequestMakesItsOwnConnectionAndFullHandshake) {
  Provider provider(json{{"/a", {{"body", "one"}}}});
  trust(provider);
  FakeDns dns("api.quolm.test A 127.0.0.1\n");
  BridgeApp bridge(make_client_builder_hook({dns.server()}), {json("https://api.quolm.test:*/*")});
  const std::string url = fmt::format("https://api.quolm.test:{}/a", provider.port());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto fetched = bridge.call("fetch", fetch_args(url));
    ASSERT_TRUE(fetched.ok) << fetched.json;
    auto head = bridge.call("fetch_send", {{"rid", json::parse(fetched.json)}});
    ASSERT_TRUE(head.ok) << head.json;
    auto body = bridge.call("fetch_read_body", {{"rid", json::parse(head.json)["rid"]}});
    ASSERT_TRUE(body.ok) << body.json;
  }
  const auto seen = provider.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0]["conn"], seen[1]["conn"]);
  EXPECT_FALSE(seen[0]["resumed"].get<bool>());
  EXPECT_FALSE(seen[1]["resumed"].get<bool>());
}

// A hosts file behind a slow file system (a FIFO that nobody writes yet) holds up only the
// fetch that reads it: the main loop goes on answering other calls meanwhile.
TEST(HttpBridgePlugin, FetchReadsTheHostsFileOffTheMainThread) {
  quolm::testing::TempDir dir;
  const auto hosts = dir / "hosts";
  ASSERT_EQ(::mkfifo(hosts.c_str(), 0600), 0);
  ResolverOptions options;
  options.hosts_file = hosts.string();
  BridgeApp bridge(make_client_builder_hook({}, options), {json("https://api.quolm.test/*")});

  // The writer lets the reader go once the main loop has answered, or at the latest after a
  // while (a fetch stuck on the main thread would otherwise never let the test end).
  std::atomic<bool> answered{false};
  std::thread writer([&] {
    quolm::testing::eventually([&] { return answered.load(); }, std::chrono::seconds(10));
    int fd = -1;
    quolm::testing::eventually([&] { return (fd = ::open(hosts.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
                               std::chrono::seconds(30));
    if (fd < 0) return;
    const std::string_view text = "127.0.0.1 api.quolm.test\n";
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
  });
  auto fetched = bridge.start("fetch", fetch_args("https://api.quolm.test/a"));
  auto probe = bridge.call("fetch_cancel", {{"rid", 1}});
  const bool fetch_was_waiting = !fetched->has_value();
  answered = true;
  bridge.wait(fetched);
  writer.join();
  EXPECT_EQ(probe.json, R"("The resource id 1 is invalid.")");
  EXPECT_TRUE(fetch_was_waiting);
  ASSERT_TRUE((*fetched)->ok) << (*fetched)->json;
}

// The application ends while one send waits for its head and one body read for its bytes:
// the bridge's threads are stopped and joined with it, not left to report into a runtime
// that is gone; the two invokes are still answered.
TEST(HttpBridgePlugin, ShutdownWithExchangesInFlight) {
  Provider provider(json{{"/slow-head", {{"hold_head", "head"}}}, {"/slow-body", {{"hold", "body"}, {"body", "late"}}}},
                    "127.0.0.1");
  trust(provider);
  const std::size_t before = thread_count();
  auto bridge = std::make_unique<BridgeApp>(nullptr, std::vector<json>{json("https://127.0.0.1:*/*")});
  const auto main = bridge->main;
  const auto url = [&](const char* path) { return fmt::format("https://127.0.0.1:{}{}", provider.port(), path); };

  auto fetched = bridge->call("fetch", fetch_args(url("/slow-body")));
  ASSERT_TRUE(fetched.ok) << fetched.json;
  const std::size_t with_runtime = thread_count();
  auto head = bridge->call("fetch_send", {{"rid", json::parse(fetched.json)}});
  ASSERT_TRUE(head.ok) << head.json;
  auto body = bridge->start("fetch_read_body", {{"rid", json::parse(head.json)["rid"]}});
  fetched = bridge->call("fetch", fetch_args(url("/slow-head")));
  ASSERT_TRUE(fetched.ok) << fetched.json;
  auto send = bridge->start("fetch_send", {{"rid", json::parse(fetched.json)}});
  // Both exchanges are under way: the server holds them, each on a thread of the bridge.
  ASSERT_TRUE(eventually([&] { return provider.requests().size() == 2 && thread_count() == with_runtime + 2; }));

  bridge.reset();
  EXPECT_EQ(thread_count(), before);
  provider.release("head");
  provider.release("body");
  main->run_pending();
  ASSERT_TRUE(body->has_value());
  EXPECT_FALSE((*body)->ok);
  EXPECT_EQ((*body)->json, R"("error reading response body: abandoned")");
  ASSERT_TRUE(send->has_value());
  EXPECT_FALSE((*send)->ok);
  EXPECT_EQ((*send)->json, R"("internal error: command `plugin:http|fetch_send` ended without an answer")");
}

}  // namespace
}  // namespace quolm::http
