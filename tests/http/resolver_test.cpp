/*
 * Drives the resolver against fake DNS servers that record their queries, so the tests check which
 * questions went out as well as what came back. The fixture supplies a scratch hosts file, a zone
 * and a hand-moved clock. That clock only ages cached answers; lookup deadlines run on the real
 * steady clock, so advancing one does not touch the other. The last two tests cover the builder
 * hook and the reading of server addresses, and need no server.
 */
#include "custom-plugins/http/resolver.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "custom-plugins/http/errors.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_dns.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using quolm::testing::FakeDns;
using quolm::testing::TempDir;

// Each address line holds a name, a type, an address and a time to live in seconds. The cache
// tests step the clock across short.test's 5 and nx.test's 300, so changing those means changing
// the steps too.
constexpr const char* kZone = R"(v4.test A 10.0.0.1 60
v4.test A 10.0.0.2 60
both.test A 10.0.0.3 60
both.test AAAA 2001:db8::3 60
v6only.test AAAA 2001:db8::4 60
short.test A 10.0.0.5 5
nx.test NXDOMAIN 300
silent.test SILENT
broken.test SERVFAIL
)";

// A manually advanced clock for answers' times to live.
struct FakeClock {
  // Held by shared pointer so that a clock already handed to a resolver sees later advances, and
  // the time point lives as long as any copy of that clock.
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  AnswerCache::Clock clock() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::seconds by) const { *now += by; }
};

class ResolverTest : public ::testing::Test {
 protected:
  // Each call rewrites the same hosts file in the fixture's folder. The temporary stream closes at
  // the end of its statement, so the text is on disk before a resolver is built from the options.
  ResolverOptions options(std::string hosts_text = "") const {
    ResolverOptions o;
    o.hosts_file = (dir_ / "hosts").string();
    std::ofstream(o.hosts_file) << hosts_text;
    o.now = clock_.clock();
    return o;
  }

  // Thirty real seconds, meant to be long enough that the deadline does not decide the outcome.
  static FixedNameServerResolver::Deadline soon() { return std::chrono::steady_clock::now() + seconds(30); }

  static std::vector<std::string> texts(const std::vector<IpAddress>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) out.push_back(a.to_string());
    return out;
  }

  TempDir dir_;
  FakeClock clock_;
  FakeDns dns_{kZone};
};

// both.test also has an AAAA record, yet only its A query may appear, because an IPv4 answer ends
// the lookup. v6only.test has no A record, so the AAAA query follows.
TEST_F(ResolverTest, AnswersIpv4AndAsksIpv6OnlyWhenIpv4HasNone) {
  struct Case {
    const char* host;
    std::vector<std::string> addresses;
    std::vector<std::string> queries;
  };
  const Case cases[] = {
      {"v4.test", {"10.0.0.1", "10.0.0.2"}, {"v4.test A"}},
      {"BOTH.test", {"10.0.0.3"}, {"both.test A"}},
      {"v6only.test", {"2001:db8::4"}, {"v6only.test A", "v6only.test AAAA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // A new server for each case keeps its query log to that case alone.
    FakeDns dns(kZone);
    FixedNameServerResolver resolver({dns.server()}, options());
    const auto answer = resolver.resolve(c.host, soon());
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(texts(*answer), c.addresses);
    EXPECT_EQ(dns.queries(), c.queries);
  }
}

// listed.test stands on an IPv4 and an IPv6 line and must give only the IPv4 address, the same
// preference as over DNS. Names match whatever their case, brackets around an IPv6 literal are
// dropped, and the line with an unreadable address must not spoil the others.
TEST_F(ResolverTest, HostsFileNamesAndLiteralsNeedNoQuery) {
  FixedNameServerResolver resolver({dns_.server()}, options("# comment\n10.9.8.7 Listed.test alias.test\n"
                                                           "2001:db8::9 listed.test v6listed.test\n"
                                                           "not-an-address broken.test\n"));
  struct Case {
    const char* host;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"listed.test", {"10.9.8.7"}},       {"ALIAS.test", {"10.9.8.7"}}, {"v6listed.test", {"2001:db8::9"}},
      {"127.0.0.1", {"127.0.0.1"}},        {"[::1]", {"::1"}},           {"2001:db8::1", {"2001:db8::1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto answer = resolver.resolve(c.host, soon());
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(texts(*answer), c.addresses);
  }
  EXPECT_TRUE(dns_.queries().empty());
}

TEST_F(ResolverTest, NegativeAnswerIsFinalAndKeptForItsTtl) {
  FakeDns second(kZone);
  FixedNameServerResolver resolver({dns_.server(), second.server()}, options());
  // The second round has to come from the cache, since the log below still shows one A and one
  // AAAA query. The second server stays unasked because NXDOMAIN counts as an answer, not as a
  // failure.
  for (int round = 0; round < 2; ++round) {
    const auto answer = resolver.resolve("nx.test", soon());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, static_cast<int>(HttpUrlErrc::kNameNotFound));
    EXPECT_EQ(answer.error().message, "no address found for nx.test");
  }
  EXPECT_EQ(dns_.queries(), (std::vector<std::string>{"nx.test A", "nx.test AAAA"}));
  EXPECT_TRUE(second.queries().empty());

  // One second past the 300 the zone gives, so both record types are asked again: 2 + 2 = 4
  // queries.
  clock_.advance(seconds(301));
  EXPECT_FALSE(resolver.resolve("nx.test", soon()).has_value());
  EXPECT_EQ(dns_.queries().size(), 4u);
}

TEST_F(ResolverTest, CacheServesRepeatsWithinTheTtl) {
  FixedNameServerResolver resolver({dns_.server()}, options());
  ASSERT_TRUE(resolver.resolve("short.test", soon()).has_value());
  // Four seconds into a life of five, the answer is still served without a query. Two more make
  // six, and the server is asked again.
  clock_.advance(seconds(4));
  const auto cached = resolver.resolve("short.test", soon());
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(texts(*cached), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(dns_.queries().size(), 1u);
  clock_.advance(seconds(2));
  ASSERT_TRUE(resolver.resolve("short.test", soon()).has_value());
  EXPECT_EQ(dns_.queries().size(), 2u);

  // A fresh resolver from the hook starts with an empty cache.
  ASSERT_TRUE(resolver.resolve("v4.test", soon()).has_value());
  // The first resolver's v4.test lookup was query three. This one has its own cache, so the same
  // name costs query four.
  FixedNameServerResolver other({dns_.server()}, options());
  ASSERT_TRUE(other.resolve("v4.test", soon()).has_value());
  EXPECT_EQ(dns_.queries().size(), 4u);
}

TEST_F(ResolverTest, SilentServerFailsAfterItsRetries) {
  ResolverOptions o = options();
  // Shortened so that the repeated tries end quickly. Each record type is tried twice, which gives
  // the four logged queries.
  o.query_timeout = milliseconds(50);
  FixedNameServerResolver resolver({dns_.server()}, o);
  const auto answer = resolver.resolve("silent.test", soon());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, static_cast<int>(HttpUrlErrc::kNameServerFailure));
  EXPECT_EQ(answer.error().message, "name servers gave no answer for silent.test: Timeout while contacting DNS servers");
  EXPECT_EQ(dns_.queries(), (std::vector<std::string>{"silent.test A", "silent.test A", "silent.test AAAA",
                                                      "silent.test AAAA"}));
}

// The caller's deadline of 100 ms passes first, and the error must then be a timeout, not the name
// server failure of the test above.
TEST_F(ResolverTest, DeadlineEndsTheLookupBeforeTheServersTimeOut) {
  FixedNameServerResolver resolver({dns_.server()}, options());
  const auto answer = resolver.resolve("silent.test", std::chrono::steady_clock::now() + milliseconds(100));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, static_cast<int>(HttpUrlErrc::kTimedOut));
  EXPECT_EQ(answer.error().message, "name lookup for silent.test timed out");
}

TEST_F(ResolverTest, CancelEndsAWaitingLookup) {
  FixedNameServerResolver resolver({dns_.server()}, options());
  std::stop_source stop;
  // Waiting for a logged query makes the stop arrive while the lookup is under way. The stop is
  // requested even if that wait fails, so the lookup still ends.
  std::jthread canceller([&] {
    EXPECT_TRUE(quolm::testing::eventually([&] { return !dns_.queries().empty(); })) << "no query reached the server";
    stop.request_stop();
  });
  const auto answer = resolver.resolve("silent.test", soon(), stop.get_token());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, static_cast<int>(HttpUrlErrc::kCancelled));

  // A token stopped beforehand refuses even a name the server could answer.
  std::stop_source already;
  already.request_stop();
  const auto early = resolver.resolve("v4.test", soon(), already.get_token());
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().code, static_cast<int>(HttpUrlErrc::kCancelled));
}

// SERVFAIL says nothing about the name, so the next server is asked, unlike NXDOMAIN, which ends
// the lookup. The first server is asked only once.
TEST_F(ResolverTest, ServerFailureMovesToTheNextServer) {
  FakeDns second("broken.test A 10.0.0.8 60\n");
  FixedNameServerResolver resolver({dns_.server(), second.server()}, options());
  const auto answer = resolver.resolve("broken.test", soon());
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(texts(*answer), std::vector<std::string>{"10.0.0.8"});
  EXPECT_EQ(dns_.queries(), std::vector<std::string>{"broken.test A"});
}

TEST_F(ResolverTest, NamesThatCannotBeDnsNamesAreRefusedWithoutAQuery) {
  FixedNameServerResolver resolver({dns_.server()}, options());
  // DNS allows 63 bytes in a label, so 64 is the first length too long; 300 also exceeds the limit
  // for a whole name. The others have no name at all, an empty label, or a character that is
  // refused.
  const std::vector<std::string> hosts = {"", "a..test", std::string(64, 'a') + ".test", "bad name.test", "a*.test",
                                         std::string(300, 'a')};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const auto answer = resolver.resolve(host, soon());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code, static_cast<int>(HttpUrlErrc::kInvalidName));
  }
  EXPECT_TRUE(dns_.queries().empty());
}

// The hosts file is read before servers matter. Without servers nobody has denied the name, so the
// error is a server failure and not "not found".
TEST_F(ResolverTest, EmptyServerListFailsEveryNameTheHostsFileLacks) {
  FixedNameServerResolver resolver({}, options("10.1.1.1 listed.test\n"));
  EXPECT_TRUE(resolver.resolve("listed.test", soon()).has_value());
  const auto answer = resolver.resolve("v4.test", soon());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, static_cast<int>(HttpUrlErrc::kNameServerFailure));
}

TEST(ClientBuilderHook, KeepsTheListAndMakesIndependentResolvers) {
  const auto server = parse_name_server("192.0.2.53");
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->port, 53);
  const auto hook = make_client_builder_hook({*server});
  EXPECT_EQ(hook->name_servers(), std::vector<NameServer>{*server});
  EXPECT_NE(hook->make_resolver(), hook->make_resolver());
}

TEST(NameServerText, ReadsAddressesWithAndWithoutPorts) {
  struct Case {
    const char* text;
    const char* address;
    int port;
  };
  // A bare "::1" is all address, so a port after an IPv6 address needs brackets. Without a port,
  // 53 is used.
  const Case good[] = {
      {"127.0.0.1", "127.0.0.1", 53},
      {"127.0.0.1:15353", "127.0.0.1", 15353},
      {"::1", "::1", 53},
      {"[::1]:5353", "::1", 5353},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    const auto server = parse_name_server(c.text);
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->address.to_string(), c.address);
    EXPECT_EQ(server->port, c.port);
  }
  // Ports 0 and 65536 lie just outside the accepted range. A colon with no port after it, a
  // three-part address and text after the port are refused too.
  for (const char* bad : {"", "localhost", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "[::1]:", "1.2.3:53",
                          "127.0.0.1:53x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_name_server(bad).has_value());
  }
}

}  // namespace
}  // namespace quolm::http
