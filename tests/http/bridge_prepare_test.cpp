#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "custom-plugins/http/prepare.hpp"
#include "framework/json/node.hpp"

namespace quolm::http {
namespace {

ClientConfig config_from(std::string_view json) {
  auto node = json::parse(json);
  EXPECT_TRUE(node) << json;
  auto config = json::read_value<ClientConfig>(*node, json::Mode::kArgument);
  EXPECT_TRUE(config) << (config ? "" : config.error().message);
  return std::move(*config);
}

FetchContext open_context() {
  FetchContext context;
  context.page_url = "quolm://localhost/index.html";
  context.scope_allows = [](const Url& url) { return url.host_text() == "api.quolm.test"; };
  return context;
}

std::string request_json(std::string_view method, std::string_view headers, std::string_view extra = "",
                         std::string_view url = "https://api.quolm.test/v3/me") {
  return fmt::format(R"({{"method":"{}","url":"{}","headers":{}{}}})", method, url, headers, extra);
}

TEST(FetchPreparation, HeaderRules) {
  struct Case {
    const char* name;
    std::string method;
    std::string headers;
    std::string extra;
    std::vector<HeaderPair> want;  // the whole list, the bridge's own headers included
  };
  const HeaderPair ua{"user-agent", std::string(kDefaultUserAgent)};
  const HeaderPair origin{"origin", "null"};
  const std::vector<Case> cases = {
      {"plain GET", "GET", "[]", "", {ua, origin}},
      {"POST without data gets one content-length", "POST", "[]", "", {{"content-length", "0"}, ua, origin}},
      {"PUT without data too", "PUT", "[]", "", {{"content-length", "0"}, ua, origin}},
      {"POST with an empty body gets none", "POST", "[]", R"(,"data":[])", {ua, origin}},
      {"post in small letters is an extension method", "post", "[]", "", {ua, origin}},
      {"forbidden names are dropped",
       "GET",
       R"([["Cookie","a=1"],["Origin","x"],["Host","h"],["Content-Length","9"],["Connection","close"],
           ["Proxy-Authorization","Basic x"],["Sec-Fetch-Mode","cors"],["Accept-Charset","x"],["TE","x"],
           ["Keep-Alive","timeout=5"]])",
       "",
       {{"keep-alive", "timeout=5"}, ua, origin}},
      {"a forbidden name's value is not examined", "GET", R"([["host","a\nb"]])", "", {ua, origin}},
      {"names fold to lower case, repeats kept in order", "GET",
       R"([["Content-Type","application/json"],["x-a","1"],["X-A","2"]])", "",
       {{"content-type", "application/json"}, {"x-a", "1"}, {"x-a", "2"}, ua, origin}},
      {"range brings accept-encoding identity", "GET", R"([["Range","bytes=0-1"]])", "",
       {{"range", "bytes=0-1"}, {"accept-encoding", "identity"}, ua, origin}},
      {"the caller's user-agent wins", "GET", R"([["User-Agent","mine/1"]])", "", {{"user-agent", "mine/1"}, origin}},
      {"tab and UTF-8 pass", "GET", "[[\"x-t\",\"a\\tb \u00e9\"]]", "", {{"x-t", "a\tb \u00e9"}, ua, origin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = prepare_fetch(config_from(request_json(c.method, c.headers, c.extra)), open_context());
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(std::get<NetworkRequest>(*prepared).headers.entries(), c.want);
  }
}

TEST(FetchPreparation, OriginIsThePagesOrigin) {
  struct Case {
    const char* name;
    std::optional<std::string> page;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"http page with default port", "http://app.localhost/index.html", "http://app.localhost"},
      {"https page with another port", "https://app.test:8443/a?b", "https://app.test:8443"},
      {"custom scheme is opaque", "quolm://localhost/", "null"},
      {"no readable URL", std::nullopt, std::nullopt},
      {"an unparsable URL", "not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = open_context();
    context.page_url = c.page;
    auto prepared = prepare_fetch(config_from(request_json("GET", R"([["Origin","https://evil.test"]])")), context);
    ASSERT_TRUE(prepared);
    std::vector<std::string> origins;
    for (const auto& [name, value] : std::get<NetworkRequest>(*prepared).headers.entries()) {
      if (name == "origin") origins.push_back(value);
    }
    EXPECT_EQ(origins, c.want ? std::vector<std::string>{*c.want} : std::vector<std::string>{});
  }
}

TEST(FetchPreparation, FirstFailureWinsInOrder) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  };
  const std::string bad_proxy = R"(,"proxy":{"all":"ftp://proxy.test"})";
  const std::vector<Case> cases = {
      {"method before header", request_json("GE T", R"([["bad name","v"]])"), "invalid HTTP method"},
      {"empty method", request_json("", "[]"), "invalid HTTP method"},
      {"header name before scheme", request_json("GET", R"([["bad name","v"]])", "", "ftp://x/"),
       "invalid HTTP header name"},
      {"empty header name", request_json("GET", R"([["","v"]])"), "invalid HTTP header name"},
      {"line feed in a value", request_json("GET", R"([["x-a","a\nb"]])"), "failed to parse header value"},
      {"DEL in a value", request_json("GET", R"([["x-a","a\u007fb"]])"), "failed to parse header value"},
      {"header value before scheme", request_json("GET", R"([["x-a","\r"]])", "", "file:///etc/passwd"),
       "failed to parse header value"},
      {"ftp", request_json("GET", "[]", "", "ftp://files.test/a"), "scheme ftp not supported"},
      {"file", request_json("GET", "[]", "", "file:///etc/hosts"), "scheme file not supported"},
      {"scope before proxy", request_json("GET", "[]", bad_proxy, "https://other.test/x"),
       "url not allowed on the configured scope: https://other.test/x"},
      {"http of the allowed host still asks the scope", request_json("GET", "[]", "", "http://API.quolm.test:80/a b"),
       "url not allowed on the configured scope: http://api.quolm.test/a%20b"},
      {"proxy scheme", request_json("GET", "[]", bad_proxy), "builder error: unknown proxy scheme ftp"},
      {"proxy text", request_json("GET", "[]", R"(,"proxy":{"https":"proxy"})"),
       "builder error: invalid proxy URL: relative URL without a base"},
      {"proxy outside the scope", request_json("GET", "[]", R"(,"proxy":{"all":"http://proxy.test:3128"})"),
       "url not allowed on the configured scope: http://proxy.test:3128/"},
      {"proxy outside the scope, its credentials left out of the text",
       request_json("GET", "[]", R"(,"proxy":{"https":{"url":"socks5://u:p%40w@proxy.test","basicAuth":["a","b"]}})"),
       "url not allowed on the configured scope: socks5://proxy.test"},
      {"proxies in order: a bad text after one outside the scope",
       request_json("GET", "[]", R"(,"proxy":{"all":"http://proxy.test","https":"proxy"})"),
       "url not allowed on the configured scope: http://proxy.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = open_context();
    if (std::string_view(c.name) == "http of the allowed host still asks the scope") {
      context.scope_allows = [](const Url& url) { return url.scheme() == "https"; };
    }
    auto prepared = prepare_fetch(config_from(c.json), context);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, c.want);
  }
}

TEST(FetchPreparation, NoScopeAllowsNothing) {
  FetchContext context;
  auto prepared = prepare_fetch(config_from(request_json("GET", "[]")), context);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().code, static_cast<int>(BridgeErrorKind::kUrlNotAllowed));
}

TEST(FetchPreparation, HookRunsFirstAndRequestSettingsFollow) {
  auto context = open_context();
  std::vector<std::string> seen;
  context.hook = [&](ClientBuilder& b) {
    seen.push_back(b.connect_timeout ? "timeout already set" : "fresh builder");
    b.connect_timeout = std::chrono::milliseconds(1);
    b.redirects.limit = 99;
  };
  auto plain = prepare_fetch(config_from(request_json("GET", "[]")), context);
  ASSERT_TRUE(plain);
  const auto& client = std::get<NetworkRequest>(*plain).client;
  EXPECT_EQ(client.connect_timeout, std::chrono::milliseconds(1));  // the hook's value stays when none is given
  EXPECT_EQ(client.redirects.limit, 99u);

  auto mine = prepare_fetch(config_from(request_json("GET", "[]", R"(,"connectTimeout":6000,"maxRedirections":0)")),
                            context);
  ASSERT_TRUE(mine);
  const auto& set = std::get<NetworkRequest>(*mine).client;
  EXPECT_EQ(set.connect_timeout, std::chrono::milliseconds(6000));
  EXPECT_EQ(set.redirects.limit, 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"fresh builder", "fresh builder"}));
}

TEST(FetchPreparation, ProxiesKeepTheOrderAllHttpHttps) {
  auto prepared =
      prepare_fetch(config_from(request_json("GET", "[]",
                                             R"(,"proxy":{"https":"http://s.test:3128","http":"http://h.test","all":
                                   {"url":"socks5h://a.test:1080","noProxy":"api.quolm.test"}})")),
                    [] {
                      auto context = open_context();
                      context.scope_allows = [](const Url& url) { return url.host_text().ends_with(".test"); };
                      return context;
                    }());
  ASSERT_TRUE(prepared) << prepared.error().message;
  const auto& proxies = std::get<NetworkRequest>(*prepared).client.proxies;
  ASSERT_EQ(proxies.size(), 3u);
  EXPECT_EQ(proxies[0].reach, ProxyReach::kAll);
  EXPECT_EQ(proxies[1].reach, ProxyReach::kHttp);
  EXPECT_EQ(proxies[2].reach, ProxyReach::kHttps);
  const auto target = *Url::parse("https://api.quolm.test/v3");
  EXPECT_FALSE(proxies[0].applies_to(target));  // its no-proxy list names the host
  EXPECT_FALSE(proxies[1].applies_to(target));  // http only
  EXPECT_TRUE(proxies[2].applies_to(target));
}

TEST(NoProxyList, MatchesDomainsSubdomainsAddressesAndNetworks) {
  const auto list = NoProxy::parse(" quolm.test , .corp.test,,10.0.0.0/8, ::1 ,192.168.1.7,bad/99");
  struct Case {
    const char* host;
    bool want;
  };
  const std::vector<Case> cases = {
      {"quolm.test", true},       {"api.quolm.test", true},  {"QUOLM.test", true},   {"xquolm.test", false},
      {"corp.test", true},        {"a.b.corp.test", true},   {"10.200.3.4", true},   {"11.0.0.1", false},
      {"[::1]", true},            {"[::2]", false},          {"192.168.1.7", true},  {"192.168.1.8", false},
      {"test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(list.matches(c.host), c.want);
  }
  EXPECT_TRUE(NoProxy::parse("a.test, *").matches("anything.example"));
  EXPECT_FALSE(NoProxy::parse("").matches("anything.example"));
}

}  // namespace
}  // namespace quolm::http
