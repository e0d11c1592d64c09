#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "custom-plugins/http/records.hpp"
#include "framework/args.hpp"

namespace quolm::http {
namespace {

// Reads "clientConfig" the way the command does: from the parsed argument object.
quolm::Result<ClientConfig> read_config(std::string_view config_json) {
  auto args = nlohmann::json::object();
  args["clientConfig"] = nlohmann::json::parse(config_json);
  return framework::read_arg<ClientConfig>(framework::InvokeBody(args), "fetch", "clientConfig");
}

std::string refusal(std::string_view reason) {
  return "invalid args `clientConfig` for command `fetch`: " + std::string(reason);
}

TEST(ClientConfigReader, RefusesMalformedRecordsWithTheReadersTexts) {
  struct Case {
    const char* name;
    const char* json;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no headers", R"({"method":"GET","url":"https://api.quolm.test/"})", "missing field `headers`"},
      {"no url", R"({"method":"GET","headers":[]})", "missing field `url`"},
      {"a path alone", R"({"method":"GET","url":"/v3/me","headers":[]})",
       R"(relative URL without a base: "/v3/me")"},
      {"a quote in the url text", R"({"method":"GET","url":"a\"b","headers":[]})",
       R"(relative URL without a base: "a\"b")"},
      {"bad port", R"({"method":"GET","url":"https://h:99999/","headers":[]})", R"(invalid port number: "https://h:99999/")"},
      {"byte above 255", R"({"method":"GET","url":"https://h/","headers":[],"data":[1,256]})",
       "invalid value: integer `256`, expected u8"},
      {"negative time-out", R"({"method":"GET","url":"https://h/","headers":[],"connectTimeout":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"fractional redirect limit", R"({"method":"GET","url":"https://h/","headers":[],"maxRedirections":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"header triple", R"({"method":"GET","url":"https://h/","headers":[["a","b","c"]]})",
       "invalid length 3, expected a tuple of size 2"},
      {"header as object", R"({"method":"GET","url":"https://h/","headers":[{"a":"b"}]})",
       "invalid type: map, expected a tuple of size 2"},
      {"header value a number", R"({"method":"GET","url":"https://h/","headers":[["a",5]]})",
       "invalid type: integer `5`, expected a string"},
      {"proxy all a number", R"({"method":"GET","url":"https://h/","headers":[],"proxy":{"all":5}})",
       "data did not match any variant of untagged enum UrlOrConfig"},
      {"basic auth without password",
       R"({"method":"GET","url":"https://h/","headers":[],"proxy":{"all":{"url":"http://p","basicAuth":{"username":"u"}}}})",
       "data did not match any variant of untagged enum UrlOrConfig"},
      {"array of six", R"(["GET","https://h/",[],null,null,null])",
       "invalid length 6, expected struct ClientConfig with 7 elements"},
      {"a number", "5", "invalid type: integer `5`, expected struct ClientConfig"},
      {"proxy array too short", R"({"method":"GET","url":"https://h/","headers":[],"proxy":[null]})",
       "invalid length 1, expected struct Proxy with 3 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = read_config(c.json);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, refusal(c.reason));
  }
}

TEST(ClientConfigReader, MissingArgumentNamesTheKeyAndCommand) {
  auto config = framework::read_arg<ClientConfig>(framework::InvokeBody(nlohmann::json::object()), "fetch", "clientConfig");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message,
            "invalid args `clientConfig` for command `fetch`: command fetch missing required key clientConfig");
}

TEST(ClientConfigReader, ReadsTheObjectFormWithItsDefaults) {
  auto config = read_config(R"({"method":"GET","url":"https://api.quolm.test/v3","headers":[],"timeout":5,
                                "connecttimeout":9})");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->method, "GET");
  EXPECT_EQ(config->url.href(), "https://api.quolm.test/v3");
  EXPECT_TRUE(config->headers.empty());
  EXPECT_FALSE(config->data);
  EXPECT_FALSE(config->connect_timeout_ms);  // keys are matched exactly
  EXPECT_FALSE(config->max_redirections);
  EXPECT_FALSE(config->proxy);
}

TEST(ClientConfigReader, BodyNullAbsentAndEmptyDiffer) {
  auto empty = read_config(R"({"method":"POST","url":"https://h/","headers":[],"data":[]})");
  auto null = read_config(R"({"method":"POST","url":"https://h/","headers":[],"data":null})");
  auto bytes = read_config(R"({"method":"POST","url":"https://h/","headers":[],"data":[0,255]})");
  ASSERT_TRUE(empty && null && bytes);
  ASSERT_TRUE(empty->data);
  EXPECT_TRUE(empty->data->empty());
  EXPECT_FALSE(null->data);
  EXPECT_EQ(*bytes->data, (std::vector<std::uint8_t>{0, 255}));
}

TEST(ClientConfigReader, ArrayFormReadsLikeTheObjectForm) {
  auto config = read_config(
      R"(["PUT","ftp://files.test/a",[["x-a","1"],["X-A","2"]],[7],2500,3,
          [null,null,{"url":"http://proxy.test:8080","basicAuth":["u","p"],"noProxy":"a.test"}]])");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->url.scheme(), "ftp");  // the scheme is judged later
  EXPECT_EQ(config->headers, (std::vector<HeaderPair>{{"x-a", "1"}, {"X-A", "2"}}));
  EXPECT_EQ(config->connect_timeout_ms, 2500u);
  EXPECT_EQ(config->max_redirections, 3u);
  ASSERT_TRUE(config->proxy && config->proxy->https);
  EXPECT_FALSE(config->proxy->all);
  const auto& proxy = std::get<ProxyConfig>(*config->proxy->https);
  EXPECT_EQ(proxy.url, "http://proxy.test:8080");
  ASSERT_TRUE(proxy.basic_auth);
  EXPECT_EQ(proxy.basic_auth->username, "u");
  EXPECT_EQ(proxy.no_proxy, "a.test");
}

TEST(ClientConfigReader, ProxyGivenAsUrlTextStaysText) {
  auto config = read_config(R"({"method":"GET","url":"https://h/","headers":[],"proxy":{"https":"not a url"}})");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(std::get<std::string>(*config->proxy->https), "not a url");
}

}  // namespace
}  // namespace quolm::http
