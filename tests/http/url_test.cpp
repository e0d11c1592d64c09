/*
 * Checks URL parsing and serialization against recorded answers and hand-written edge cases. The
 * table tests load the same JSON rows and parse each input with its optional base. The first
 * compares the fields with the reference's answer or, where a row has one and the host is not
 * listed as reference-only, with Node's. The second feeds each resulting href back into the
 * parser. The remaining tests pin error texts, opaque bases, malformed bytes, NULs and very long
 * inputs.
 */
#include "custom-plugins/http/url.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/http/golden_table.hpp"

namespace quolm::http {
namespace {

using testing::load_golden_table;

// Hosts where Node's URL departs from the URL standard's UTS 46 processing: only the
// reference's answer passes for these.
const std::set<std::string> kReferenceOnlyHosts = {
    "http://\U0001F4A9.la/",      "http://\u1E9E.com/",         "http://xn--/",
    "http://xn--a/",              "http://xn--zz.com/",          "http://xn---.com/",
    "http://\u00fc.xn--a-.com/",  "http://\u00fc.xn--xn---3ra.com/",
    "http://\uff58\uff4e\uff0d\uff0d\uff41\uff0d.com/",
    "http://\u05d0.1a/",          "http://1.\u05d0/",           "http://\u00fc.xn--4db.1a/",
    "http://a-.\u05d0/",          "http://a\u05d0.com/",        "http://\u0661\u0662\u0663.com/",
};

// Empty when `url` shows exactly the expected failure or fields, else what differs.
std::string differences(const tl::expected<Url, UrlError>& url, const nlohmann::json& want) {
  // A row that expects failure matches on refusal alone; which error came back is not compared.
  // The text for a wrongly parsed URL has a fixed prefix, so it cannot be mistaken for the empty
  // string that means a match.
  if (want.contains("failure")) return url ? "parsed as " + url->href() : "";
  if (!url) return std::string("refused: ") + std::string(url_error_text(url.error()));
  const std::pair<const char*, std::string> got[] = {
      {"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
      {"username", url->username()}, {"password", url->password()}, {"host", url->host()},
      {"hostname", url->hostname()}, {"port", url->port_text()},    {"pathname", url->pathname()},
      {"search", url->search()},     {"hash", url->hash()},
  };
  std::string out;
  for (const auto& [field, value] : got) {
    if (value != want[field].get<std::string>()) {
      out += std::string(field) + ": got \"" + value + "\" want \"" + want[field].get<std::string>() + "\"; ";
    }
  }
  return out;
}

// Where Node's URL and the reference implementation disagree, the behaviour is contested
// (Node lags the standard on opaque bases, trailing spaces, A-labels in ASCII hosts and the
// capital sharp s), so either answer passes.
TEST(UrlTable, AgreesWithReference) {
  const auto cases = load_golden_table("url_table.json");
  // Without a minimum size, an empty or badly cut table would let the loop below pass without
  // testing anything.
  ASSERT_GT(cases.size(), 1000u);
  for (const auto& c : cases) {
    const std::string input = c["input"];
    const std::string base_text = c["base"].is_null() ? "" : c["base"].get<std::string>();
    SCOPED_TRACE("input: " + input + "  base: " + base_text);
    std::optional<Url> base;
    // Null and an empty string differ here: null means no base is passed, while "" would be parsed
    // as one and fail the assertion.
    if (!c["base"].is_null()) {
      auto parsed_base = Url::parse(base_text);
      ASSERT_TRUE(parsed_base.has_value());
      base = *parsed_base;
    }
    const auto url = Url::parse(input, base ? &*base : nullptr);
    const std::string versus_reference = differences(url, c);
    if (versus_reference.empty()) continue;
    // Node's answer is a second chance, taken only after the reference's has failed to match. The
    // set is looked up by the whole input, so an entry must repeat the table's text exactly,
    // trailing slash included.
    if (c.contains("node") && kReferenceOnlyHosts.count(input) == 0 && differences(url, c["node"]).empty()) {
      continue;
    }
    // Non-fatal, so one run reports each row that differs.
    ADD_FAILURE() << versus_reference;
  }
}

TEST(UrlTable, SerializationReadsBackUnchanged) {
  for (const auto& c : load_golden_table("url_table.json")) {
    const std::string input = c["input"];
    std::optional<Url> base;
    if (!c["base"].is_null()) base = *Url::parse(c["base"].get<std::string>());
    const auto url = Url::parse(input, base ? &*base : nullptr);
    if (!url) continue;
    SCOPED_TRACE(url->href());
    // No base is given the second time: even when the input was relative, its href has to stand by
    // itself.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *url);
  }
}

TEST(UrlErrors, EachFailureHasItsText) {
  struct Case {
    const char* input;
    const char* base;
    const char* text;
  };
  // Some values sit just past a limit: port 65536 is one over 65535, and 0x100000000 is one over
  // the largest 32-bit address. %C2%AD decodes to a soft hyphen, which domain mapping drops, so
  // the host ends up empty yet is reported as a bad international name. a%25b decodes to a%b, and
  // a percent sign is forbidden in a host.
  const Case cases[] = {
      {"http://", nullptr, "empty host"},
      {"http://user@/", nullptr, "empty host"},
      {"http://:80/", nullptr, "empty host"},
      {"http://\u00fc.xn--a/", nullptr, "invalid international domain name"},
      {"http://%C2%AD/", nullptr, "invalid international domain name"},
      {"http://a:8a/", nullptr, "invalid port number"},
      {"http://a:65536/", nullptr, "invalid port number"},
      {"http://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "invalid IPv4 address"},
      {"http://[1::2::3]/", nullptr, "invalid IPv6 address"},
      {"http://[::1/", nullptr, "invalid IPv6 address"},
      {"http://a b/", nullptr, "invalid domain character"},
      {"http://a%25b/", nullptr, "invalid domain character"},
      {"other-scheme://a<b/", nullptr, "invalid domain character"},
      {"/users/me", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"users", "mailto:a@b", "relative URL with a cannot-be-a-base base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> base;
    if (c.base != nullptr) base = *Url::parse(c.base);
    const auto url = Url::parse(c.input, base ? &*base : nullptr);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url_error_text(url.error()), c.text);
  }
  // Checked by its code alone, since reaching it through the parser would take more than 4 GB of
  // input.
  EXPECT_EQ(url_error_text(UrlError::kOverflow), "URLs more than 4 GB are not supported");
}

TEST(UrlParse, FragmentOnlyReferenceKeepsAnOpaqueBase) {
  const auto base = Url::parse("mailto:a@b?subject=x");
  ASSERT_TRUE(base.has_value());
  // A cannot-be-a-base URL accepts a reference only if it starts with #; path and query are kept
  // and the fragment is added. The error table has "users" refused against such a base.
  const auto url = Url::parse("#top", &*base);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "mailto:a@b?subject=x#top");
  EXPECT_EQ(url->href(/*exclude_fragment=*/true), "mailto:a@b?subject=x");
}

TEST(UrlParse, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  // A broken sequence becomes one U+FFFD, written %EF%BF%BD, and the byte that broke it is read
  // again: 0xC3 before a bracket gives one replacement and keeps the bracket.
  const auto url = Url::parse(std::string("http://example.com/a\xFF\xC3(b?\xE2\x82#\xF0\x9F\x98"));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->pathname(), "/a%EF%BF%BD%EF%BF%BD(b");
  EXPECT_EQ(url->search(), "?%EF%BF%BD");
  EXPECT_EQ(url->hash(), "#%EF%BF%BD");
  // In a host the replacement character is not allowed, so the parse fails. The literal is split
  // because the a after \xFF would be read as part of the hex escape.
  EXPECT_FALSE(Url::parse(std::string("http://ex\xFF" "ample.com/")).has_value());
}

TEST(UrlParse, NulBytesNeverTruncateTheInput) {
  // The explicit length keeps the string from ending at its first NUL. It is 29 for 28 written
  // characters, so the literal's own terminator comes along; the parser strips it as a trailing
  // control character, and the href ends in x.
  const std::string input("http://example.com/a\0b?c\0#\0x", 29);
  const auto url = Url::parse(input);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "http://example.com/a%00b?c%00#%00x");
  EXPECT_FALSE(Url::parse(std::string("http://exa\0mple.com/", 20)).has_value());
  EXPECT_FALSE(Url::parse(std::string("http://\xC3\xBC\0.com/", 14)).has_value());
}

TEST(UrlParse, OverlongInputsStayLinearAndCorrect) {
  const std::string long_path = "http://example.com/" + std::string(1 << 20, 'a');
  const auto url = Url::parse(long_path);
  ASSERT_TRUE(url.has_value());
  // The extra one is the leading slash.
  EXPECT_EQ(url->pathname().size(), (1u << 20) + 1);

  std::string dots = "http://example.com";
  // Going up from the root stays at the root, so 100000 steps leave just /x.
  for (int i = 0; i < 100000; ++i) dots += "/..";
  const auto up = Url::parse(dots + "/x");
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->href(), "http://example.com/x");

  std::string labels;
  for (int i = 0; i < 50000; ++i) labels += "a.";
  const auto many_labels = Url::parse("http://" + labels + "b/");
  ASSERT_TRUE(many_labels.has_value());
  EXPECT_EQ(many_labels->hostname(), labels + "b");

  // The port is judged by value, not by digit count: 100000 nines are out of range and must not
  // wrap to a small number, while 100000 zeros and an 8 are port 8.
  EXPECT_FALSE(Url::parse("http://example.com:" + std::string(100000, '9') + "/").has_value());
  const auto zeros = Url::parse("http://example.com:" + std::string(100000, '0') + "8/");
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(zeros->port_text(), "8");
  // A host of digits alone is read as an IPv4 number, so this one is too large rather than a name.
  EXPECT_FALSE(Url::parse("http://" + std::string(100000, '1') + "/").has_value());
  EXPECT_FALSE(Url::parse("http://[" + std::string(100000, ':') + "]/").has_value());
}

}  // namespace
}  // namespace quolm::http
