/*
 * Compiles URL patterns and checks them three ways: against a table of reference results, by the
 * exact reason given for a refusal, and as allow and deny entries that decide whether a URL is in
 * scope. Scope entries are read from JSON into the same compiled patterns, so the scope tests rest
 * on the behaviour the first tests pin down. Only part of the pattern syntax is supported, and the
 * rest must be refused, not matched loosely.
 */
#include "custom-plugins/http/url_pattern.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "custom-plugins/http/scope.hpp"
#include "tests/http/golden_table.hpp"

namespace quolm::http {
namespace {

using testing::load_golden_table;

Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

// The reference drops a backslash that ends a component; the standard refuses it.
const std::set<std::string> kReferenceAcceptsDanglingEscape = {"https://api.quolm.test/users\\"};

// A pattern the table marks as outside the subset must fail with one of these texts. Rewording a
// refusal in the compiler means changing it here and in the refusal cases below.
const std::set<std::string> kSubsetRefusals = {
    "named groups are not supported", "regular expression groups are not supported", "groups are not supported",
    "modifiers are not supported"};

TEST(UrlPatternTable, AgreesWithReference) {
  const auto cases = load_golden_table("url_pattern_table.json");
  // Guards against a truncated table, which would otherwise let the loop pass with little checked.
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    const std::string text = c["pattern"];
    SCOPED_TRACE("pattern: " + text);
    const auto pattern = UrlPattern::compile(text);
    // Checked first, because the reference may accept such a pattern and its recorded matches
    // would not apply here.
    if (!c["subset"].get<bool>()) {
      ASSERT_FALSE(pattern.has_value());
      EXPECT_EQ(kSubsetRefusals.count(pattern.error()), 1u) << pattern.error();
      continue;
    }
    if (c.contains("failure") || kReferenceAcceptsDanglingEscape.count(text) != 0) {
      EXPECT_FALSE(pattern.has_value());
      continue;
    }
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    for (const auto& m : c["matches"]) {
      const std::string target = m["url"];
      SCOPED_TRACE("url: " + target);
      EXPECT_EQ(pattern->matches(url(target)), m["match"].get<bool>());
    }
  }
}

TEST(UrlPatternCompile, RefusalsNameTheReason) {
  struct Case {
    const char* pattern;
    const char* reason;
  };
  // A colon starts a named group only when a name follows, so "/:id" is refused as a group while
  // "/a:1" is an invalid pathname. Port 70000 is above 65535, and "8a" is not a number.
  const Case cases[] = {
      {"/users", "a relative pattern needs a base URL"},
      {"", "a relative pattern needs a base URL"},
      {"https://api.quolm.test/:id", "named groups are not supported"},
      {"https://api.quolm.test/(a|b)", "regular expression groups are not supported"},
      {"https://api.quolm.test/{a}", "groups are not supported"},
      {"https://api.quolm.test/*?", "modifiers are not supported"},
      {"https://api.quolm.test/a+", "modifiers are not supported"},
      {"https://api.quolm.test/a\\", "a backslash must escape a character"},
      {"https://api.quolm.test:70000/*", "invalid port pattern"},
      {"https://api.quolm.test:8a/*", "invalid port pattern"},
      {"https://a%2eb.test/*", "invalid hostname pattern"},
      {"https://[::1]/*", "invalid hostname pattern"},
      {"ht~tps://api.quolm.test/*", "invalid protocol pattern"},
      {"https://api.quolm.test/a:1", "invalid pathname pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_FALSE(pattern.has_value());
    EXPECT_EQ(pattern.error(), c.reason);
  }
}

TEST(UrlPatternCompile, HostileTextIsRefusedOrCompiledWithoutHarm) {
  EXPECT_TRUE(UrlPattern::compile("https://" + std::string(100000, 'a') + "/*").has_value());
  // Ten thousand wildcards in a row would take a matcher that backtracks at each one far too long.
  // The second target lacks the final "x", so the match has to fail after trying, which is the
  // costly case.
  const auto stars = UrlPattern::compile("https://api.quolm.test/" + std::string(10000, '*') + "x");
  ASSERT_TRUE(stars.has_value());
  EXPECT_TRUE(stars->matches(url("https://api.quolm.test/" + std::string(10000, 'y') + "x")));
  EXPECT_FALSE(stars->matches(url("https://api.quolm.test/" + std::string(10000, 'y'))));
  EXPECT_FALSE(UrlPattern::compile(std::string("https://api.quolm.test/\xFF\\")).has_value());
  EXPECT_FALSE(UrlPattern::compile(std::string("https://api.\0quolm.test/*", 25)).has_value());
}

// A refused entry fails the test but is left out of the list, so the remaining checks still run.
std::vector<UrlPattern> entries(std::initializer_list<nlohmann::json> values) {
  std::vector<UrlPattern> out;
  for (const auto& v : values) {
    auto entry = read_scope_entry(v);
    EXPECT_TRUE(entry.has_value()) << v.dump();
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

TEST(UrlPatternScope, ApiServerEntryAllowsOnlyItsHttpsOrigin) {
  const auto allow = entries({nlohmann::json{{"url", "https://api.quolm.test/*"}}});
  struct Case {
    const char* url;
    bool allowed;
  };
  // Port 443 is the https default and the parser lower-cases the host, so those two forms are the
  // same origin. The host must match as a whole, so a longer name that begins with it is refused,
  // as is a URL that only carries the allowed text in its path.
  const Case cases[] = {
      {"https://api.quolm.test/v3/users?page=2#top", true},
      {"https://api.quolm.test:443/v3", true},
      {"https://API.quolm.test/v3", true},
      {"https://api.quolm.test:8443/v3", false},
      {"http://api.quolm.test/v3", false},
      {"https://api.quolm.test.evil.test/v3", false},
      {"https://evil.test/https://api.quolm.test/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(scope_allows(allow, {}, url(c.url)), c.allowed);
  }
}

TEST(UrlPatternScope, DenyWinsAndAnEmptyAllowListRefuses) {
  const auto allow = entries({"https://api.quolm.test/*"});
  // The allow entry covers /admin/x as well, so its refusal below can only come from this list.
  const auto deny = entries({"https://api.quolm.test/admin/*"});
  EXPECT_TRUE(scope_allows(allow, deny, url("https://api.quolm.test/v3")));
  EXPECT_FALSE(scope_allows(allow, deny, url("https://api.quolm.test/admin/x")));
  // With no allow entry nothing is in scope, whether or not a deny entry matches.
  EXPECT_FALSE(scope_allows({}, {}, url("https://api.quolm.test/v3")));
  EXPECT_FALSE(scope_allows({}, deny, url("https://api.quolm.test/v3")));
  // Command entries first, then global ones: a later list's entry still allows.
  const auto joined = entries({"https://other.quolm.test/*", "https://api.quolm.test/*"});
  EXPECT_TRUE(scope_allows(joined, {}, url("https://api.quolm.test/v3")));
}

TEST(UrlPatternScope, EntryReaderTexts) {
  struct Case {
    nlohmann::json value;
    const char* error;
  };
  // A value that is neither text nor an object with a text "url" gets one fixed message. Once the
  // shape is right, the message quotes the pattern and adds the compiler's own reason.
  const Case cases[] = {
      {5, "data did not match any variant of untagged enum EntryRaw"},
      {nlohmann::json::array({"https://a.test/*"}), "data did not match any variant of untagged enum EntryRaw"},
      {nlohmann::json{{"url", 5}}, "data did not match any variant of untagged enum EntryRaw"},
      {nlohmann::json{{"path", "https://a.test/*"}}, "data did not match any variant of untagged enum EntryRaw"},
      {nullptr, "data did not match any variant of untagged enum EntryRaw"},
      {"/v3/*", "`/v3/*` is not a valid URL pattern: a relative pattern needs a base URL"},
      {nlohmann::json{{"url", "https://a.test/:id"}}, "`https://a.test/:id` is not a valid URL pattern: named groups are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto entry = read_scope_entry(c.value);
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error().message, c.error);
  }
  // Other keys beside "url" are ignored, and the object form matches like the text.
  const auto object = read_scope_entry(nlohmann::json{{"url", "https://a.test/x"}, {"note", 1}});
  const auto text = read_scope_entry("https://a.test/x");
  ASSERT_TRUE(object.has_value());
  ASSERT_TRUE(text.has_value());
  // The two forms are compared with each other, so this shows that they agree, not which targets
  // match.
  for (const char* target : {"https://a.test/x", "https://a.test/x?y", "https://a.test/y"}) {
    EXPECT_EQ(object->matches(url(target)), text->matches(url(target))) << target;
  }
}

}  // namespace
}  // namespace quolm::http
