// KillSwitchActivate: the provider, the sublayer and the 36-filter base set, what a failure
// part-way leaves behind, and the provider check of KillSwitchStatus.
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "tests/fencelib/kill_switch_fixture.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace {

using namespace quolm::fencelib::testing;
using quolm::fwp::testing::count_named;
using standin::Condition;
using standin::Value;

constexpr DWORD kRefused = 0x80320099;  // some platform code no export tolerates

// Sets type and number only; the other members keep their defaults. IPv4 addresses passed here are
// in host byte order.
Value number(FWP_DATA_TYPE type, std::uint64_t n) {
  Value v;
  v.type = type;
  v.number = n;
  return v;
}

Value v4_mask(std::uint32_t addr, std::uint32_t mask) {
  Value v = number(FWP_V4_ADDR_MASK, addr);
  v.mask = mask;
  return v;
}

// The head fills the leading bytes and the rest stay zero, so {0xFE, 0x80} with prefix 10 is
// fe80::/10. An empty head with prefix 0 matches every address. The head must not exceed 16 bytes,
// the size of the buffer it is copied into.
Value v6_mask(std::initializer_list<std::uint8_t> head, std::uint8_t prefix) {
  Value v;
  v.type = FWP_V6_ADDR_MASK;
  v.bytes = standin::Bytes(16, 0);
  std::copy(head.begin(), head.end(), v.bytes.begin());
  v.prefix = prefix;
  return v;
}

Value bytes(FWP_DATA_TYPE type, standin::Bytes b) {
  Value v;
  v.type = type;
  v.bytes = std::move(b);
  return v;
}

// Equality serves the mask types too: there it means that the address lies inside the given
// network.
Condition cond(const GUID& field, Value value) { return {field, FWP_MATCH_EQUAL, std::move(value)}; }

// What one rule should look like in the engine. A rule stands for two filters, one per layer,
// which differ in nothing else that is compared; v4 picks the pair of layers.
struct Rule {
  std::u16string name;
  std::u16string description;
  bool v4;
  FWP_ACTION_TYPE action;
  std::uint8_t weight;
  std::uint32_t flags;
  std::vector<Condition> conditions;
};

// Builds the expected rules independently of the library and compares them with the recorded
// filters. With both paths there are 4 application rules and 14 fixed ones, and 18 rules on two
// layers each give 36 filters.
class BaseSet : public KillSwitchTest {
 protected:
  // The base set in the order it is added: each rule on the connect, then the receive/accept
  // layer of its family.
  std::vector<Rule> rules(bool with_app, bool with_service) const {
    // inet_pton writes network byte order, while the engine takes IPv4 addresses as host-order
    // integers, hence the ntohl in the DNS rule below. The IPv6 address stays a byte array and
    // needs no conversion.
    std::uint32_t dns_v4 = 0;
    inet_pton(AF_INET, FENCELIB_PROVIDER_DNS_V4, &dns_v4);
    standin::Bytes dns_v6(16);
    inet_pton(AF_INET6, FENCELIB_PROVIDER_DNS_V6, dns_v6.data());
    const auto remote = FWPM_CONDITION_IP_REMOTE_ADDRESS;
    const auto app = cond(FWPM_CONDITION_ALE_APP_ID, bytes(FWP_BYTE_BLOB_TYPE, app_id(app_path_)));
    const auto service =
        cond(FWPM_CONDITION_ALE_APP_ID, bytes(FWP_BYTE_BLOB_TYPE, app_id(service_path_)));
    // Protocol 17 is UDP. The DHCP rules pair it with the client's local port, 68 for IPv4 and 546
    // for IPv6; conditions on different fields must all hold.
    const auto udp = cond(FWPM_CONDITION_IP_PROTOCOL, number(FWP_UINT8, 17));
    const auto p = FWP_ACTION_PERMIT;
    const auto b = FWP_ACTION_BLOCK;
    const std::uint32_t persistent = FWPM_FILTER_FLAG_PERSISTENT;
    // A filter cannot be both persistent and boot-time, so each catch-all block appears twice,
    // once with each flag.
    const std::uint32_t boot = FWPM_FILTER_FLAG_BOOTTIME;
    std::vector<Rule> out;
    // A path without an identifier drops its IPv4 and IPv6 rules together; the order of the
    // remaining rules does not change.
    if (with_app) {
      out.push_back({u"QuolmVPN Application", u"Allow main application", true, p, 15, persistent, {app}});
      out.push_back({u"QuolmVPN Application", u"Allow main application", false, p, 15, persistent, {app}});
    }
    if (with_service) {
      out.push_back({u"QuolmVPN Application", u"Allow service", true, p, 15, persistent, {service}});
      out.push_back({u"QuolmVPN Application", u"Allow service", false, p, 15, persistent, {service}});
    }
    // Within the sublayer the higher weight decides first. A query to the provider's resolver
    // matches the permit at 15 before the port 53 block at 10, while a query to an ordinary remote
    // resolver is blocked at 10. Other traffic that no permit matches ends at the catch-all of
    // weight 2, just below loopback and DHCP at 3.
    const std::vector<Rule> rest = {
        {u"QuolmVPN allow loopback", u"Allow v4 loopback", true, p, 3, persistent,
         {cond(remote, v4_mask(0x7F000001, 0xFFFFFFFF))}},
        {u"QuolmVPN allow loopback", u"Allow v6 loopback", false, p, 3, persistent,
         {cond(remote, v6_mask({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128))}},
        {u"QuolmVPN allow linklocal", u"Allow v4 linklocal", true, p, 15, persistent,
         {cond(remote, v4_mask(0xA9FE0000, 0xFFFF0000))}},
        {u"QuolmVPN allow linklocal", u"Allow v6 linklocal", false, p, 15, persistent,
         {cond(remote, v6_mask({0xFE, 0x80}, 10))}},
        {u"QuolmVPN allow remote DNS", u"Allow v4 remote DNS", true, p, 15, persistent,
         {cond(remote, number(FWP_UINT32, ntohl(dns_v4)))}},
        {u"QuolmVPN allow remote DNS", u"Allow v6 remote DNS", false, p, 15, persistent,
         {cond(remote, bytes(FWP_BYTE_ARRAY16_TYPE, dns_v6))}},
        {u"QuolmVPN allow DHCP", u"Allow v4 DHCP client", true, p, 3, persistent,
         {udp, cond(FWPM_CONDITION_IP_LOCAL_PORT, number(FWP_UINT16, 68))}},
        {u"QuolmVPN allow DHCP", u"Allow v6 DHCP client", false, p, 3, persistent,
         {udp, cond(FWPM_CONDITION_IP_LOCAL_PORT, number(FWP_UINT16, 546))}},
        {u"QuolmVPN NetBlock", u"Block v4", true, b, 2, persistent, {cond(remote, v4_mask(0, 0))}},
        {u"QuolmVPN NetBlock", u"Block v4 on boot", true, b, 2, boot, {cond(remote, v4_mask(0, 0))}},
        {u"QuolmVPN NetBlock", u"Block v6", false, b, 2, persistent, {cond(remote, v6_mask({}, 0))}},
        {u"QuolmVPN NetBlock", u"Block v6 on boot", false, b, 2, boot, {cond(remote, v6_mask({}, 0))}},
        {u"QuolmVPN DNSBlock", u"Block v4 DNS", true, b, 10, persistent,
         {cond(FWPM_CONDITION_IP_REMOTE_PORT, number(FWP_UINT16, 53))}},
        {u"QuolmVPN DNSBlock", u"Block v6 DNS", false, b, 10, persistent,
         {cond(FWPM_CONDITION_IP_REMOTE_PORT, number(FWP_UINT16, 53))}},
    };
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }

  // Compares the engine's filters, in the order they were added, with the rules.
  void expect_base_set(const std::vector<standin::Filter>& filters, const std::vector<Rule>& want) {
    // Also keeps want[i / 2] in range. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    ASSERT_EQ(filters.size(), 2 * want.size());
    for (std::size_t i = 0; i < filters.size(); ++i) {
      // Filters 0 and 1 both check rule 0, the even index on the connect layer and the odd one on
      // receive/accept. With both paths, the 25th and 26th filters (i = 24 and 25) belong to rule
      // 12, "Block v4".
      const Rule& rule = want[i / 2];
      const standin::Filter& f = filters[i];
      const bool connect = i % 2 == 0;
      SCOPED_TRACE("filter " + std::to_string(i + 1) + ": " + *standin::utf8(rule.description));
      EXPECT_EQ(f.name, rule.name);
      EXPECT_EQ(f.description, rule.description);
      const GUID layer = rule.v4 ? (connect ? FWPM_LAYER_ALE_AUTH_CONNECT_V4
                                            : FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4)
                                 : (connect ? FWPM_LAYER_ALE_AUTH_CONNECT_V6
                                            : FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6);
      EXPECT_TRUE(f.layer == layer);
      EXPECT_TRUE(f.sublayer == kSublayerKey);
      ASSERT_TRUE(f.provider.has_value());
      EXPECT_TRUE(*f.provider == kProviderKey);
      EXPECT_TRUE(f.provider_data.empty());
      // Compared as a whole value, so a weight of the right number but another type fails as well.
      EXPECT_EQ(f.weight, number(FWP_UINT8, rule.weight));
      EXPECT_EQ(f.flags, rule.flags);
      EXPECT_EQ(f.action, rule.action);
      // Has to stop here on a mismatch, since the loop indexes both condition lists with the same
      // c. Their order counts too.
      ASSERT_EQ(f.conditions.size(), rule.conditions.size());
      for (std::size_t c = 0; c < f.conditions.size(); ++c) {
        EXPECT_TRUE(f.conditions[c].field == rule.conditions[c].field);
        EXPECT_EQ(f.conditions[c].match, FWP_MATCH_EQUAL);
        EXPECT_EQ(f.conditions[c].value, rule.conditions[c].value);
      }
      // Filter keys are not predicted, only required to be non-zero.
      EXPECT_FALSE(f.key == GUID{});
    }
  }
};

TEST_F(BaseSet, CleanEngineGetsProviderSublayerAndThirtySixFilters) {
  // The status is 0 when installed and 1 when not, the reverse of a boolean. It is checked apart
  // from armed(), since the two can disagree after a partial activation.
  EXPECT_EQ(KillSwitchStatus(), 1u);
  EXPECT_FALSE(armed());
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);

  const auto s = state();
  ASSERT_EQ(s.providers.size(), 1u);
  const auto& provider = s.providers[0];
  EXPECT_TRUE(provider.key == kProviderKey);
  EXPECT_EQ(provider.name, u"QuolmVPN provider");
  EXPECT_EQ(provider.description, u"Network Controller");
  EXPECT_EQ(provider.flags, FWPM_PROVIDER_FLAG_PERSISTENT);
  EXPECT_TRUE(provider.data.empty());
  EXPECT_FALSE(provider.service_name.has_value());
  ASSERT_EQ(s.sublayers.size(), 1u);
  const auto& sublayer = s.sublayers[0];
  EXPECT_TRUE(sublayer.key == kSublayerKey);
  EXPECT_EQ(sublayer.name, u"QuolmVPN sublayer");
  EXPECT_EQ(sublayer.description, u"Block all internet connections");
  EXPECT_EQ(sublayer.flags, FWPM_SUBLAYER_FLAG_PERSISTENT);
  ASSERT_TRUE(sublayer.provider.has_value());
  EXPECT_TRUE(*sublayer.provider == kProviderKey);
  EXPECT_EQ(sublayer.weight, 0xFFF0);

  expect_base_set(s.filters, rules(true, true));
  EXPECT_EQ(KillSwitchStatus(), 0u);
  EXPECT_TRUE(armed());
}

TEST_F(BaseSet, SecondActivationAddsTheWholeSetAgainAndKeepsExistingObjects) {
  {
    // Provider and sublayer left by someone with other values.
    quolm::fwp::testing::TestSession session;
    // The key is the library's but the name is not, and the sublayer gets no provider. Those
    // differences show later whether activation overwrote the objects or kept them.
    ASSERT_EQ(quolm::fwp::testing::add_provider(session.handle(), kProviderKey, u"old name"), 0u);
    ASSERT_EQ(quolm::fwp::testing::add_sublayer(session.handle(), kSublayerKey, nullptr), 0u);
  }
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  // Neither call fails on objects that already exist. The filters are not merged, so two runs
  // leave 2 * 36 = 72, checked below as two complete sets in order.
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  const auto s = state();
  EXPECT_EQ(s.providers.at(0).name, u"old name");
  EXPECT_FALSE(s.sublayers.at(0).provider.has_value());
  const auto base = rules(true, true);
  expect_base_set({s.filters.begin(), s.filters.begin() + 36}, base);
  expect_base_set({s.filters.begin() + 36, s.filters.end()}, base);
}

TEST_F(BaseSet, PathsWithoutAnIdentifierAreSkipped) {
  struct Case {
    const char* name;
    bool app_ok;
    bool service_ok;
  };
  for (const Case c : {Case{"no app", false, true}, Case{"no service", true, false},
                       Case{"neither", false, false}}) {
    SCOPED_TRACE(c.name);
    // Filters pile up across activations, so each case needs an empty engine for the exact count.
    standin::reset_state();
    const std::u16string app = c.app_ok ? app_path_ : u"/nonexistent/QuolmVPN.exe";
    const std::u16string service = c.service_ok ? service_path_ : u"/nonexistent/service.exe";
    ASSERT_EQ(KillSwitchActivate(app.c_str(), service.c_str()), 0u);
    // Each skipped path costs two rules, or four filters: 32 remain with one path and 28 with
    // neither. The activation still returns 0.
    expect_base_set(state().filters, rules(c.app_ok, c.service_ok));
  }
  // A lookup the platform refuses for another reason is skipped the same way.
  standin::reset_state();
  // Fails the first lookup only, which is the application's; the service's lookup then succeeds,
  // so its rules are still expected.
  standin::arm_fault("FwpmGetAppIdFromFileName0", 1, 5);
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  expect_base_set(state().filters, rules(false, true));
}

TEST_F(BaseSet, SamePathForBothGivesEightFiltersOfOneIdentifier) {
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), app_path_.c_str()), 0u);
  const auto apps = filters_named(u"QuolmVPN Application");
  // Each path gives an IPv4 and an IPv6 rule on two layers, so 4 filters; the repeated path is not
  // recognised as a duplicate and doubles them to 8.
  ASSERT_EQ(apps.size(), 8u);
  for (const auto& f : apps) EXPECT_EQ(f.conditions.at(0).value.bytes, app_id(app_path_));
}

TEST_F(BaseSet, FailedFilterAddStopsAndLeavesWhatWasAdded) {
  struct Case {
    std::uint32_t failing_filter;
    bool armed_after;
  };
  // 3: while the application's identifier is held; 25: the first catch-all block; 26: its
  // second layer, with the first already in place.
  for (const Case c : {Case{3, false}, Case{25, false}, Case{26, true}}) {
    SCOPED_TRACE("filter " + std::to_string(c.failing_filter));
    standin::reset_state();
    // Only the add with this ordinal is refused; the ones before it go through.
    standin::arm_fault("FwpmFilterAdd0", c.failing_filter, kRefused);
    EXPECT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), kRefused);
    const auto s = state();
    // Nothing is rolled back: a refusal at filter 26 leaves 25 in place, the last being the first
    // catch-all block. That one filter is enough for armed() to be true.
    EXPECT_EQ(s.filters.size(), c.failing_filter - 1);
    EXPECT_EQ(armed(), c.armed_after);
    EXPECT_EQ(KillSwitchStatus(), 0u);  // installed: the provider stays
    // The error path must still free the identifiers and close the engine session, even when the
    // refusal comes while the application's identifier is in use.
    EXPECT_EQ(standin::outstanding_allocations(), 0u);
    EXPECT_TRUE(s.open_sessions.empty());
  }
  // A later call starts again and adds the whole set.
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  // The last case left one NetBlock filter, its 25th. The full run adds four NetBlock rules on two
  // layers, which makes 8 more.
  EXPECT_EQ(count_named(state(), u"QuolmVPN NetBlock", kSublayerKey), 1u + 8u);
}

TEST_F(BaseSet, ProviderOrSublayerRefusedEndsTheActivation) {
  standin::arm_fault("FwpmProviderAdd0", 1, kRefused);
  EXPECT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), kRefused);
  EXPECT_FALSE(provider_installed());
  // The steps run in order and stop at the first refusal, so the sublayer is not even tried.
  EXPECT_EQ(calls("FwpmSubLayerAdd0"), 0u);

  // The state is not reset: the first fault is used up, so the provider is added this time and the
  // sublayer is what fails.
  standin::arm_fault("FwpmSubLayerAdd0", 1, kRefused);
  EXPECT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), kRefused);
  EXPECT_TRUE(provider_installed());
  EXPECT_TRUE(state().filters.empty());
  EXPECT_EQ(KillSwitchStatus(), 0u);  // installed, though not armed
  EXPECT_FALSE(armed());
}

TEST_F(BaseSet, NullArgumentsAreRefusedBeforeAnythingChanges) {
  EXPECT_EQ(KillSwitchActivate(nullptr, service_path_.c_str()), 87u);
  EXPECT_EQ(KillSwitchActivate(app_path_.c_str(), nullptr), 87u);
  // The arguments are checked before a session is opened, so a refused call has nothing to undo.
  EXPECT_EQ(calls("FwpmEngineOpen0"), 0u);
  EXPECT_FALSE(provider_installed());
}

TEST_F(BaseSet, StatusLooksAtTheProviderKeyAlone) {
  {
    quolm::fwp::testing::TestSession session;
    // A foreign name under the same key still counts as installed, because the name is not
    // compared.
    ASSERT_EQ(quolm::fwp::testing::add_provider(session.handle(), kProviderKey, u"someone else's"),
              0u);
  }
  EXPECT_EQ(KillSwitchStatus(), 0u);
  // Asked twice to show that a query leaves the answer unchanged.
  EXPECT_EQ(KillSwitchStatus(), 0u);
  // The ordinal counts from the moment of arming, so the next lookup fails although earlier ones
  // succeeded.
  standin::arm_fault("FwpmProviderGetByKey0", 1, 5);
  EXPECT_EQ(KillSwitchStatus(), 1u);  // a failed lookup counts as not installed
  EXPECT_EQ(state().filters.size(), 0u);
}

}  // namespace
