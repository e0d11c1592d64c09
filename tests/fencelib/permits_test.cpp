// The permits added on top of the base set: tunnel endpoint and interface (replaced by each
// call), LAN (added and swept by name) and custom name servers (accumulated).
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "tests/fencelib/kill_switch_fixture.hpp"

#include <algorithm>

namespace {

using namespace quolm::fencelib::testing;
using quolm::fwp::testing::count_named;

// The armed faults return this code. When an export gives back the same value, the failing call's
// own result was passed on and not replaced by another.
constexpr DWORD kRefused = 0x80320099;
// An adapter added with this GUID is taken for the tunnel whatever its alias is.
constexpr GUID kTunnelGuid = {0xF48A68F7, 0x2425, 0x42B8,
                              {0xD5, 0x70, 0x3F, 0xEB, 0xA1, 0x53, 0xD9, 0xC3}};
// These names must equal, character for character, the ones the library gives its filters, because
// the tests find and count filters by them.
const std::u16string kEndpoint = u"QuolmVPN allow endpoint IP";
const std::u16string kInterface = u"QuolmVPN allow interface";
const std::u16string kLan = u"QuolmVPN allow LAN";
const std::u16string kCustomDns = u"QuolmVPN allow custom DNS";

// Builds a 16-byte IPv6 address from its leading bytes and its last one, with zeros between.
// {0x20, 0x01, 0x0d, 0xb8} and 7 give 2001:db8::7, while {0xFC} and 0 give fc00::. The head may
// hold at most 16 bytes, and a sixteenth would be overwritten by the last one.
standin::Bytes v6_bytes(std::initializer_list<std::uint8_t> head, std::uint8_t last) {
  standin::Bytes b(16, 0);
  std::copy(head.begin(), head.end(), b.begin());
  b[15] = last;
  return b;
}

// Each test starts with the switch activated, so the base set of 36 filters is in place and the
// activation's own calls are included in what calls() returns. Totals such as 36u + 2u are that
// base plus the permits under test.
class Permits : public KillSwitchTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  }

  // Adds a network adapter to the simulated system. The luid is the number that the interface
  // permits must later carry in their condition.
  void add_adapter(const GUID& guid, const std::u16string& alias, std::uint64_t luid) {
    standin::update_state([&](standin::State& s) { s.adapters.push_back({guid, alias, luid}); });
  }

  // Looks in our sublayer only, so a filter of the same name in another sublayer does not add to
  // the result.
  std::size_t count(const std::u16string& name) const {
    return count_named(state(), name, kSublayerKey);
  }

  // The values of a rule's filters, in the order they were added.
  std::vector<standin::Value> values(const std::u16string& name) const {
    std::vector<standin::Value> out;
    // Only the first condition is read, and at(0) throws for a filter without conditions, which
    // fails the test.
    for (const auto& f : filters_named(name)) out.push_back(f.conditions.at(0).value);
    return out;
  }
};

TEST_F(Permits, EveryPermitExportNeedsTheProvider) {
  ASSERT_EQ(KillSwitchDisable(), 0u);
  // Taken after the removal, so the comparison below covers only the refused calls.
  const auto before = state().filters.size();
  EXPECT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 404u);
  // Bad address text gives 404 here and not 87, because the provider is looked for before the
  // address is parsed.
  EXPECT_EQ(KillSwitchPermitAdapter(u"v4", u"not an address"), 404u);
  EXPECT_EQ(KillSwitchPermitInterface(7), 404u);
  EXPECT_EQ(KillSwitchPermitLan(), 404u);
  EXPECT_EQ(KillSwitchRemoveLan(), 404u);
  EXPECT_EQ(KillSwitchPermitDns(u"v4", u"192.0.2.1"), 404u);
  EXPECT_EQ(KillSwitchPermitDns(u"v4", u"nonsense"), 404u);
  EXPECT_EQ(state().filters.size(), before);
  // These 36 adds are the activation's. No refused permit got as far as adding a filter.
  EXPECT_EQ(calls("FwpmFilterAdd0"), 36u);
}

TEST_F(Permits, NullArgumentsAreRefusedBeforeAnythingChanges) {
  // 87 is ERROR_INVALID_PARAMETER. The null check comes before a session is opened, which the
  // count of engine opens below shows.
  EXPECT_EQ(KillSwitchPermitAdapter(nullptr, u"10.0.0.1"), 87u);
  EXPECT_EQ(KillSwitchPermitAdapter(u"v4", nullptr), 87u);
  EXPECT_EQ(KillSwitchPermitDns(nullptr, u"10.0.0.1"), 87u);
  EXPECT_EQ(KillSwitchPermitDns(u"v4", nullptr), 87u);
  EXPECT_EQ(calls("FwpmEngineOpen0"), 1u);  // the activation's
}

TEST_F(Permits, EndpointPermitCarriesTheAddressInItsFamily) {
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
  auto filters = filters_named(kEndpoint);
  ASSERT_EQ(filters.size(), 2u);
  // The connect permit is added before the receive/accept one. The tests with a failing add depend
  // on this order to know which permit is left.
  EXPECT_TRUE(filters[0].layer == FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  EXPECT_TRUE(filters[1].layer == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4);
  for (const auto& f : filters) {
    EXPECT_EQ(f.description, u"Allow v4 endpoint IP");
    EXPECT_EQ(f.action, FWP_ACTION_PERMIT);
    EXPECT_EQ(f.weight.number, 15u);
    EXPECT_EQ(f.flags, FWPM_FILTER_FLAG_PERSISTENT);
    EXPECT_TRUE(f.conditions.at(0).field == FWPM_CONDITION_IP_REMOTE_ADDRESS);
    EXPECT_EQ(f.conditions.at(0).value.type, FWP_UINT32);
    EXPECT_EQ(f.conditions.at(0).value.number, 0x0A000001u);
  }
  EXPECT_EQ(count(kInterface), 0u);  // no tunnel adapter

  // Any family text but exactly "v4" is IPv6; the call replaces the IPv4 permit.
  ASSERT_EQ(KillSwitchPermitAdapter(u"v6", u"2001:db8::7"), 0u);
  filters = filters_named(kEndpoint);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_TRUE(filters[0].layer == FWPM_LAYER_ALE_AUTH_CONNECT_V6);
  EXPECT_TRUE(filters[1].layer == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6);
  EXPECT_EQ(filters[0].description, u"Allow v6 endpoint IP");
  // An IPv6 address is carried as 16 bytes in network order, so the bytes are compared here and
  // not the number.
  EXPECT_EQ(filters[0].conditions.at(0).value.type, FWP_BYTE_ARRAY16_TYPE);
  EXPECT_EQ(filters[0].conditions.at(0).value.bytes, v6_bytes({0x20, 0x01, 0x0d, 0xb8}, 7));
}

TEST_F(Permits, AdapterPermitsReplaceRatherThanPileUp) {
  // The alias differs from the one the library looks for, so this adapter can be found only by its
  // GUID.
  add_adapter(kTunnelGuid, u"Ethernet 3", 0x77);
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.2"), 0u);
  // Two calls leave two permits and not four, since the second call sweeps the first one's before
  // it adds its own. The address checked below is therefore 10.0.0.2.
  EXPECT_EQ(count(kEndpoint), 2u);
  // The interface gets four permits though the endpoint is IPv4: connect and receive/accept for
  // each of the two families.
  EXPECT_EQ(count(kInterface), 4u);
  for (const auto& v : values(kEndpoint)) EXPECT_EQ(v.number, 0x0A000002u);
  const auto interfaces = filters_named(kInterface);
  const char16_t* want[] = {u"Allow v4 wireguard interface", u"Allow v4 wireguard interface",
                            u"Allow v6 wireguard interface", u"Allow v6 wireguard interface"};
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    EXPECT_EQ(interfaces[i].description, want[i]);
    EXPECT_TRUE(interfaces[i].conditions.at(0).field == FWPM_CONDITION_IP_LOCAL_INTERFACE);
    // The condition holds the adapter's LUID, which is a 64-bit value, and not its index or GUID.
    EXPECT_EQ(interfaces[i].conditions.at(0).value.type, FWP_UINT64);
    EXPECT_EQ(interfaces[i].conditions.at(0).value.number, 0x77u);
  }
}

TEST_F(Permits, TunnelAdapterIsFoundByGuidFirstThenByAlias) {
  // This GUID is not the tunnel's, so only the alias can lead to the adapter.
  add_adapter(GUID{0x1, 0x2, 0x3, {}}, u"QuolmVPN", 0x55);
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
  for (const auto& v : values(kInterface)) EXPECT_EQ(v.number, 0x55u);  // by alias

  // Both adapters now exist, one matching by alias and one by GUID, and the permits must carry
  // 0x66 and not 0x55.
  add_adapter(kTunnelGuid, u"other", 0x66);
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
  EXPECT_EQ(count(kInterface), 4u);
  for (const auto& v : values(kInterface)) EXPECT_EQ(v.number, 0x66u);  // the GUID wins

  // With no adapter left the call still succeeds: the endpoint permits are renewed, and only the
  // interface permits are left out.
  standin::update_state([](standin::State& s) { s.adapters.clear(); });
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
  EXPECT_EQ(count(kInterface), 0u);  // earlier interface permits gone, none new
  EXPECT_EQ(count(kEndpoint), 2u);
}

// The address is parsed only after the old permits and the second sublayer are gone. A refused
// call therefore does not keep the previous endpoint: the tunnel permits are lost until a later
// call succeeds.
TEST_F(Permits, UnparsableEndpointIsRefusedAfterTheRemovals) {
  struct Case {
    const char16_t* family;
    const char16_t* address;
  };
  const Case cases[] = {
      {u"V4", u"10.0.0.1"},  {u"", u"10.0.0.1"},      {u"ipv4", u"10.0.0.1"},
      {u"v4 ", u"10.0.0.1"}, {u"v4", u"10.0.0.1:51820"}, {u"v4", u"vpn.example.com"},
      {u"v4", u"::1"},       {u"v6", u"[::1]"},
  };
  // With an adapter present, the good call in each round also adds interface permits, so their
  // count of zero afterwards shows a removal.
  add_adapter(kTunnelGuid, u"QuolmVPN", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(*standin::utf8(std::u16string(c.family) + u"/" + c.address));
    // Puts two endpoint and four interface permits in place again, since the refused call of the
    // round before took them away.
    ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
    quolm::fwp::testing::TestSession session;
    // The second sublayer has to be made anew in each round, because the refused call deletes it
    // before it parses the address.
    ASSERT_EQ(quolm::fwp::testing::add_sublayer(session.handle(), kSecondSublayerKey, nullptr), 0u);
    add_foreign_filter(u"theirs", kSecondSublayerKey, nullptr);
    EXPECT_EQ(KillSwitchPermitAdapter(c.family, c.address), 87u);
    EXPECT_EQ(count(kEndpoint), 0u);
    EXPECT_EQ(count(kInterface), 0u);
    EXPECT_FALSE(sublayer_exists(kSecondSublayerKey));
  }
  // Only the base set is left: the refused calls took the permits and the foreign filter, but
  // nothing of the activation's.
  EXPECT_EQ(state().filters.size(), 36u);
}

TEST_F(Permits, AdapterEmptiesAndRemovesTheSecondSublayer) {
  add_foreign_objects();
  {
    // The session lives in its own block, so it is closed before the export under test opens one.
    quolm::fwp::testing::TestSession session;
    ASSERT_EQ(quolm::fwp::testing::add_sublayer(session.handle(), kSecondSublayerKey,
                                               &kOtherProviderKey),
              0u);
  }
  // One filter belongs to another provider, the next has neither name nor provider. Both go, as
  // the sweep of this sublayer goes by place alone. They have to go first, since WFP refuses to
  // delete a sublayer that still holds filters.
  add_foreign_filter(u"theirs", kSecondSublayerKey, &kOtherProviderKey);
  add_foreign_filter(nullptr, kSecondSublayerKey, nullptr);
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
  EXPECT_FALSE(sublayer_exists(kSecondSublayerKey));
  // The base set and the two new endpoint permits. No adapter was added, so there are no interface
  // permits.
  EXPECT_EQ(state().filters.size(), 36u + 2u);
  // Absent, it is no error.
  EXPECT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
}

TEST_F(Permits, AdapterWithoutOurSublayerChangesNothing) {
  // Disabling takes away the provider and our sublayer. Putting back the provider alone gets the
  // next call past its 404 check and on to the check for the sublayer, which answers 204.
  ASSERT_EQ(KillSwitchDisable(), 0u);
  {
    quolm::fwp::testing::TestSession session;
    ASSERT_EQ(quolm::fwp::testing::add_provider(session.handle(), kProviderKey), 0u);
  }
  EXPECT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 204u);
  // The total stays at three, so the adapter call returned before its first sweep. A change in how
  // many sweeps the removal makes changes this number too.
  EXPECT_EQ(calls("FwpmFilterCreateEnumHandle0"), 3u);  // only the removal's sweeps
  // The interface export does not look: its first add fails on the missing sublayer.
  EXPECT_EQ(KillSwitchPermitInterface(3), code(FWP_E_SUBLAYER_NOT_FOUND));
  EXPECT_TRUE(state().filters.empty());
}

TEST_F(Permits, InterfacePermitsAreReplacedAndTheirValueIsNotTested) {
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
  // Zero is taken as it comes and written into the condition. The second call shows that these
  // permits are replaced: four are left and not eight.
  ASSERT_EQ(KillSwitchPermitInterface(0), 0u);
  ASSERT_EQ(KillSwitchPermitInterface(0), 0u);
  EXPECT_EQ(count(kInterface), 4u);
  for (const auto& v : values(kInterface)) EXPECT_EQ(v.number, 0u);
  EXPECT_EQ(count(kEndpoint), 2u);  // untouched

  // Its sweep failing does not stop it: the old permits stay beside the new ones.
  standin::arm_fault("FwpmFilterCreateEnumHandle0", 1, kRefused);
  // The sweep's error is not returned, unlike in the adapter call, where a failing sweep ends the
  // call.
  EXPECT_EQ(KillSwitchPermitInterface(9), 0u);
  // Four old permits with value 0 and four new ones with value 9.
  EXPECT_EQ(count(kInterface), 8u);

  // A later adapter call replaces them with what it finds (here: nothing).
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
  EXPECT_EQ(count(kInterface), 0u);
}

TEST_F(Permits, FailedAddKeepsWhatWasAddedBeforeIt) {
  // With an adapter present one call makes six adds, two for the endpoint and four for the
  // interface, which gives the faults below their numbering.
  add_adapter(kTunnelGuid, u"QuolmVPN", 5);
  // Adds: endpoint connect, endpoint accept, interface v4 connect, accept, v6 connect...
  standin::arm_fault("FwpmFilterAdd0", 2, kRefused);
  // The second add is the endpoint's receive/accept permit. The connect permit added before it
  // stays, as nothing is rolled back.
  EXPECT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), kRefused);
  EXPECT_EQ(count(kEndpoint), 1u);
  EXPECT_EQ(count(kInterface), 0u);
  standin::arm_fault("FwpmFilterAdd0", 5, kRefused);
  // The sweep first removes the one permit left over. Then four adds succeed, two for the endpoint
  // and two for IPv4 on the interface, and the fifth, IPv6 connect, is refused.
  EXPECT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), kRefused);
  EXPECT_EQ(count(kEndpoint), 2u);
  EXPECT_EQ(count(kInterface), 2u);
  standin::arm_fault("FwpmFilterAdd0", 1, kRefused);
  // The old interface permits are swept before the first add fails, so the interface ends up with
  // none at all.
  EXPECT_EQ(KillSwitchPermitInterface(5), kRefused);
  EXPECT_EQ(count(kInterface), 0u);
}

TEST_F(Permits, AdapterStopsAtASweepFailure) {
  // The fault waits for the first deletion. The call below has no earlier permits to sweep, so the
  // fault stays armed for the call after it.
  standin::arm_fault("FwpmFilterDeleteById0", 1, kRefused);
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);  // nothing to delete yet
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.2"), kRefused);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to delete filter, error: " + std::to_string(kRefused) + "\n");
  EXPECT_EQ(count(kEndpoint), 2u);  // the first deletion failed: the walk stopped there
  // The removal of the second sublayer may be refused too.
  standin::arm_fault("FwpmSubLayerDeleteByKey0", 1, kRefused);
  // The second sublayer was never created here, yet its deletion is still attempted and meets the
  // fault. By then the endpoint permits have been swept, and the call ends before adding new ones,
  // so the count drops to zero.
  EXPECT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.2"), kRefused);
  EXPECT_EQ(count(kEndpoint), 0u);
}

TEST_F(Permits, LanPermitsCoverTheSixRangesOnBothLayers) {
  ASSERT_EQ(KillSwitchPermitLan(), 0u);
  const auto lan = filters_named(kLan);
  ASSERT_EQ(lan.size(), 12u);
  // An IPv4 row uses addr and mask, an IPv6 row uses first and prefix. The fields of the other
  // family stay zero and are not compared.
  struct Row {
    const char16_t* description;
    bool v4;
    std::uint32_t addr;
    std::uint32_t mask;
    std::uint8_t first;
    std::uint8_t prefix;
  };
  const Row rows[] = {
      {u"Allow v4 LAN 10/8", true, 0x0A000000, 0xFF000000, 0, 0},
      {u"Allow v4 LAN 172.16/12", true, 0xAC100000, 0xFFF00000, 0, 0},
      {u"Allow v4 LAN 192.168/16", true, 0xC0A80000, 0xFFFF0000, 0, 0},
      {u"Allow v4 multicast 224/4", true, 0xE0000000, 0xF0000000, 0, 0},
      {u"Allow v6 ULA fc00::/7", false, 0, 0, 0xFC, 7},
      {u"Allow v6 multicast ff00::/8", false, 0, 0, 0xFF, 8},
  };
  for (std::size_t i = 0; i < lan.size(); ++i) {
    // Each range takes two filters in a row, connect and then receive/accept. Filter 7 is thus row
    // 3, multicast 224/4, on the receive/accept layer.
    const Row& row = rows[i / 2];
    const auto& f = lan[i];
    SCOPED_TRACE(*standin::utf8(row.description));
    EXPECT_EQ(f.description, row.description);
    EXPECT_TRUE(f.layer == (row.v4 ? (i % 2 ? FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4
                                              : FWPM_LAYER_ALE_AUTH_CONNECT_V4)
                                    : (i % 2 ? FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6
                                             : FWPM_LAYER_ALE_AUTH_CONNECT_V6)));
    EXPECT_EQ(f.weight.number, 15u);
    EXPECT_EQ(f.flags, FWPM_FILTER_FLAG_PERSISTENT);
    EXPECT_EQ(f.action, FWP_ACTION_PERMIT);
    const auto& v = f.conditions.at(0).value;
    if (row.v4) {
      EXPECT_EQ(v.type, FWP_V4_ADDR_MASK);
      EXPECT_EQ(v.number, row.addr);
      EXPECT_EQ(v.mask, row.mask);
    } else {
      EXPECT_EQ(v.type, FWP_V6_ADDR_MASK);
      // Only the first byte of the network is set: 0xFC with prefix 7 stands for fc00::/7.
      EXPECT_EQ(v.bytes, v6_bytes({row.first}, 0));
      EXPECT_EQ(v.prefix, row.prefix);
    }
  }
}

TEST_F(Permits, LanPermitsPileUpAndOneRemovalTakesThemAll) {
  ASSERT_EQ(KillSwitchPermitLan(), 0u);
  ASSERT_EQ(KillSwitchPermitLan(), 0u);
  // Unlike the adapter and interface permits, these are added without a sweep before them, so two
  // calls leave 2 x 12 filters.
  EXPECT_EQ(count(kLan), 24u);
  // These two permits must outlast the removal, which shows that it goes by name and does not
  // empty the sublayer.
  ASSERT_EQ(KillSwitchPermitDns(u"v4", u"192.0.2.1"), 0u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KillSwitchRemoveLan(), 0u);
  EXPECT_EQ(KillSwitchRemoveLan(), 0u);  // none left: nothing deleted, nothing written
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(count(kLan), 0u);
  EXPECT_EQ(state().filters.size(), 36u + 2u);
}

TEST_F(Permits, RemoveLanMatchesTheWholeNameInOurSublayerOnly) {
  add_foreign_objects();
  // The names differ by case, a trailing or leading blank, one letter less or one more, so a
  // prefix match or a match without regard to case would delete too much.
  const char16_t* near_misses[] = {u"QuolmVPN allow lan", u"QuolmVPN allow LAN ",
                                   u"QuolmVPN allow LA", u"QuolmVPN allow LANs",
                                   u" QuolmVPN allow LAN"};
  for (const char16_t* name : near_misses) add_foreign_filter(name, kSublayerKey, nullptr);
  add_foreign_filter(nullptr, kSublayerKey, nullptr);
  // The right name and our provider, but in another sublayer, so it must stay.
  add_foreign_filter(u"QuolmVPN allow LAN", kOtherSublayerKey, &kProviderKey);
  add_foreign_filter(u"QuolmVPN allow LAN", kSublayerKey, &kOtherProviderKey);  // ours by place
  ASSERT_EQ(KillSwitchPermitLan(), 0u);
  const auto before = state().filters.size();
  ASSERT_EQ(KillSwitchRemoveLan(), 0u);
  // The twelve permits just added and the one with the same name from the other provider: within
  // our sublayer the provider is not looked at.
  EXPECT_EQ(state().filters.size(), before - 13u);
  EXPECT_EQ(count_named(state(), kLan, kOtherSublayerKey), 1u);
}

TEST_F(Permits, RemoveLanPassesOnSweepFailuresButSkipsAVanishedFilter) {
  ASSERT_EQ(KillSwitchPermitLan(), 0u);
  standin::arm_fault("FwpmFilterEnum0", 1, kRefused);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KillSwitchRemoveLan(), kRefused);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to enumerate filters, error: " + std::to_string(kRefused) + "\n");
  // The first request for the list failed, so nothing was deleted. The fault is used up by then,
  // and the next removal runs normally.
  EXPECT_EQ(count(kLan), 12u);

  // Another session deletes a listed LAN permit while the sweep walks: skipped, the rest go.
  standin::arm_vanish(1, kLan);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KillSwitchRemoveLan(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(count(kLan), 0u);
}

TEST_F(Permits, LanAddFailureLeavesTheEarlierPermits) {
  standin::arm_fault("FwpmFilterAdd0", 6, kRefused);  // row 3, receive/accept layer
  EXPECT_EQ(KillSwitchPermitLan(), kRefused);
  // Adds 1 to 4 cover 10/8 and 172.16/12 on both layers, and add 5 is 192.168 on the connect
  // layer. The sixth is refused and the five stay.
  EXPECT_EQ(count(kLan), 5u);
  // The removal goes by name and does not expect a full set of twelve, so it also clears up after
  // a failed call.
  EXPECT_EQ(KillSwitchRemoveLan(), 0u);
  EXPECT_EQ(count(kLan), 0u);
}

TEST_F(Permits, CustomDnsPermitsParseInTheirFamilyAndAccumulate) {
  // The v4 field tells which layers and which description to expect. It is read only for rows that
  // succeed.
  struct Case {
    const char16_t* family;
    const char16_t* address;
    DWORD want;
    bool v4;
  };
  // The family follows the same rule as for the endpoint: anything but the exact "v4" is IPv6. An
  // IPv4-mapped address is valid IPv6 text, while a port, a host name or a prefix length is
  // refused.
  const Case cases[] = {
      {u"v4", u"192.0.2.1", 0, true},
      {u"v6", u"2001:db8::1", 0, false},
      {u"", u"2001:db8::1", 0, false},
      {u"ipv6", u"::ffff:192.0.2.1", 0, false},
      {u"V4", u"192.0.2.1", 87, false},
      {u"v4 ", u"192.0.2.1", 87, false},
      {u"ipv4", u"192.0.2.1", 87, false},
      {u"v4", u"2001:db8::1", 87, true},
      {u"v4", u"192.0.2.1:53", 87, true},
      {u"v4", u"dns.example.com", 87, true},
      {u"v6", u"2001:db8::/64", 87, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*standin::utf8(std::u16string(c.family) + u"/" + c.address));
    // The permits are taken out of the state directly, because they accumulate and would otherwise
    // carry over from one row to the next.
    standin::update_state([](standin::State& s) {
      std::erase_if(s.filters, [](const standin::Filter& f) { return f.name == kCustomDns; });
    });
    EXPECT_EQ(KillSwitchPermitDns(c.family, c.address), c.want);
    const auto filters = filters_named(kCustomDns);
    if (c.want != 0) {
      EXPECT_TRUE(filters.empty());
      continue;
    }
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_TRUE(filters[0].layer == (c.v4 ? FWPM_LAYER_ALE_AUTH_CONNECT_V4
                                          : FWPM_LAYER_ALE_AUTH_CONNECT_V6));
    EXPECT_TRUE(filters[1].layer == (c.v4 ? FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4
                                          : FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6));
    for (const auto& f : filters) {
      EXPECT_EQ(f.description, c.v4 ? u"Allow v4 custom DNS" : u"Allow v6 custom DNS");
      EXPECT_EQ(f.weight.number, 15u);
      EXPECT_EQ(f.flags, FWPM_FILTER_FLAG_PERSISTENT);
      // The address is the only condition, so the permit is not narrowed to a port or a protocol.
      EXPECT_EQ(f.conditions.size(), 1u);
    }
  }
  standin::update_state([](standin::State& s) {
    std::erase_if(s.filters, [](const standin::Filter& f) { return f.name == kCustomDns; });
  });
  ASSERT_EQ(KillSwitchPermitDns(u"v4", u"192.0.2.1"), 0u);
  ASSERT_EQ(KillSwitchPermitDns(u"v4", u"192.0.2.1"), 0u);
  ASSERT_EQ(KillSwitchPermitDns(u"v6", u"::ffff:192.0.2.1"), 0u);
  const auto v = values(kCustomDns);
  // Three calls with two filters each. Indexes 0 and 1 belong to the first call, 2 and 3 to its
  // exact repeat, 4 and 5 to the IPv6 one, so a duplicate address is added again and not merged.
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].type, FWP_UINT32);
  EXPECT_EQ(v[0].number, 0xC0000201u);
  EXPECT_EQ(v[2], v[0]);
  EXPECT_EQ(v[4].type, FWP_BYTE_ARRAY16_TYPE);
  // The mapped address keeps its IPv6 form of ten zero bytes, two of 0xFF and the four of
  // 192.0.2.1. It is not turned into an IPv4 permit.
  EXPECT_EQ(v[4].bytes, (standin::Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1}));

  // No other export takes them away.
  ASSERT_EQ(KillSwitchRemoveLan(), 0u);
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
  ASSERT_EQ(KillSwitchPermitInterface(1), 0u);
  // Activating again leaves the custom name servers in place too, so they last beyond a repeated
  // activation.
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  EXPECT_EQ(count(kCustomDns), 6u);
}

TEST_F(Permits, CustomDnsSecondAddFailureKeepsTheFirst) {
  standin::arm_fault("FwpmFilterAdd0", 2, kRefused);
  EXPECT_EQ(KillSwitchPermitDns(u"v4", u"192.0.2.1"), kRefused);
  ASSERT_EQ(count(kCustomDns), 1u);
  EXPECT_TRUE(filters_named(kCustomDns)[0].layer == FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  standin::arm_fault("FwpmFilterAdd0", 1, kRefused);
  EXPECT_EQ(KillSwitchPermitDns(u"v4", u"192.0.2.1"), kRefused);
  // The permit left by the first failure is still there and is not doubled: the second call sweeps
  // nothing and fails on its first add.
  EXPECT_EQ(count(kCustomDns), 1u);
}

}  // namespace
