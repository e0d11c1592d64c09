// What the kill switch's sublayer decides for connections, by the engine's rules (heaviest
// filter first, first match decides): the meaning of the filter set, not its size.
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "tests/fencelib/kill_switch_fixture.hpp"

#include <arpa/inet.h>

namespace {

using namespace quolm::fencelib::testing;
using standin::Decision;

constexpr Decision kPermit = Decision::kPermit;
constexpr Decision kBlock = Decision::kBlock;

enum class Who { kOther, kApp, kService };

// One connection and the decision expected for it. The defaults describe TCP from local port 50000
// by an unknown program on interface 0; rows fill fields by position, so a row that sets the
// interface must also spell out the fields before it.
struct Case {
  const char* name;
  const char* address;  // IPv4 or IPv6 text
  std::uint16_t remote_port;
  Decision want;
  Who who = Who::kOther;
  std::uint8_t protocol = 6;
  std::uint16_t local_port = 50000;
  std::uint64_t interface = 0;
};

class Meaning : public KillSwitchTest {
 protected:
  // Every test starts from the base set. A fatal failure here keeps the test body from running
  // against an empty sublayer.
  void SetUp() override {
    ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  }

  // Checks a case on both layers of its family.
  void check(const std::vector<Case>& cases) {
    // The filters are read once per call, so permits added or removed later need another check()
    // to be seen.
    const auto s = state();
    const auto app = app_id(app_path_);
    const auto service = app_id(service_path_);
    for (const auto& c : cases) {
      standin::Connection conn;
      // The text is tried as IPv4 first; inet_pton returns 1 only when it parses, so IPv6 text
      // falls through to the other branch.
      const bool v4 = inet_pton(AF_INET, c.address, &conn.remote_v4) == 1;
      if (v4) {
        conn.remote_v4 = ntohl(conn.remote_v4);
      } else {
        ASSERT_EQ(inet_pton(AF_INET6, c.address, conn.remote_v6), 1) << c.address;
      }
      conn.remote_port = c.remote_port;
      conn.local_port = c.local_port;
      conn.protocol = c.protocol;
      conn.local_interface = c.interface;
      // For kOther the identifier keeps its default, so permits tied to either executable should
      // not match.
      if (c.who == Who::kApp) conn.app_id = app;
      if (c.who == Who::kService) conn.app_id = service;
      for (const GUID& layer :
           v4 ? std::vector{FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4}
              : std::vector{FWPM_LAYER_ALE_AUTH_CONNECT_V6, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6}) {
        conn.layer = layer;
        const bool connect = layer == FWPM_LAYER_ALE_AUTH_CONNECT_V4 ||
                             layer == FWPM_LAYER_ALE_AUTH_CONNECT_V6;
        SCOPED_TRACE(std::string(c.name) + (connect ? " (connect)" : " (accept)"));
        // Only our sublayer is evaluated, so filters in other sublayers cannot change the result.
        EXPECT_EQ(standin::classify(s, kSublayerKey, conn).decision, c.want);
      }
    }
  }
};

TEST_F(Meaning, BaseSetBlocksAllButWhatItPermits) {
  check({
      {"any other v4 host", "93.184.216.34", 443, kBlock},
      {"any other v6 host", "2606:2800:220:1::1", 443, kBlock},
      {"loopback", "127.0.0.1", 8080, kPermit},
      {"loopback DNS", "127.0.0.1", 53, kBlock},
      {"other loopback address", "127.0.0.2", 8080, kBlock},
      {"v6 loopback", "::1", 8080, kPermit},
      {"v6 loopback DNS", "::1", 53, kBlock},
      {"link-local", "169.254.10.20", 443, kPermit},
      {"link-local DNS", "169.254.10.20", 53, kPermit},
      {"v6 link-local DNS", "fe80::1", 53, kPermit},
      {"v6 link-local edge", "febf::1", 443, kPermit},
      {"just past v6 link-local", "fec0::1", 443, kBlock},
      {"provider DNS v4", FENCELIB_PROVIDER_DNS_V4, 53, kPermit},
      {"provider DNS v6", FENCELIB_PROVIDER_DNS_V6, 53, kPermit},
      {"other DNS server", "192.0.2.53", 53, kBlock},
      {"DHCP v4 client", "255.255.255.255", 67, kPermit, Who::kOther, 17, 68},
      {"DHCP v4 port over TCP", "255.255.255.255", 67, kBlock, Who::kOther, 6, 68},
      {"DHCP v6 client", "ff02::1:2", 547, kPermit, Who::kOther, 17, 546},
      {"DHCP v6 wrong port", "ff02::1:2", 547, kBlock, Who::kOther, 17, 68},
      {"the program", "93.184.216.34", 53, kPermit, Who::kApp},
      {"the program v6", "2606:2800:220:1::1", 443, kPermit, Who::kApp},
      {"the tunnel service", "198.18.0.1", 51820, kPermit, Who::kService, 17},
      {"LAN before it is allowed", "192.168.1.1", 443, kBlock},
  });
}

TEST_F(Meaning, LanPermitsOpenThePrivateRangesUntilRemoved) {
  ASSERT_EQ(KillSwitchPermitLan(), 0u);
  const std::vector<Case> lan = {
      {"10/8", "10.1.2.3", 445, kPermit},
      {"172.16/12 low", "172.16.0.1", 445, kPermit},
      {"172.16/12 high", "172.31.255.254", 445, kPermit},
      {"past 172.16/12", "172.32.0.1", 445, kBlock},
      {"192.168/16 DNS", "192.168.1.1", 53, kPermit},
      {"multicast", "224.0.0.251", 5353, kPermit},
      {"v6 unique local", "fd12:3456::1", 445, kPermit},
      {"v6 multicast", "ff02::fb", 5353, kPermit},
      {"public", "93.184.216.34", 443, kBlock},
  };
  check(lan);
  ASSERT_EQ(KillSwitchRemoveLan(), 0u);
  // The same addresses fall back to the base block, so removal takes away the LAN permits without
  // disarming the switch.
  check({
      {"10/8 again", "10.1.2.3", 445, kBlock},
      {"192.168/16 again", "192.168.1.1", 53, kBlock},
      {"v6 unique local again", "fd12:3456::1", 445, kBlock},
  });
}

TEST_F(Meaning, CustomDnsAndTunnelPermitsOpenOnlyWhatTheyName) {
  ASSERT_EQ(KillSwitchPermitDns(u"v4", u"9.9.9.9"), 0u);
  ASSERT_EQ(KillSwitchPermitDns(u"v6", u"2620:fe::fe"), 0u);
  // The adapter must be listed before the permit call, which has only the address family and
  // endpoint to go on and no interface number.
  standin::update_state([](standin::State& s) { s.adapters.push_back({GUID{}, u"QuolmVPN", 77}); });
  ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"203.0.113.5"), 0u);
  // The endpoint permit follows the family passed in, so the IPv6 endpoint stays blocked. The
  // tunnel permit depends on the interface instead: traffic on 77 passes in both families, DNS
  // included, while the same host through 78 is blocked.
  check({
      {"custom DNS", "9.9.9.9", 53, kPermit},
      {"custom DNS v6", "2620:fe::fe", 53, kPermit},
      {"neighbour of custom DNS", "9.9.9.10", 53, kBlock},
      {"tunnel endpoint", "203.0.113.5", 51820, kPermit, Who::kOther, 17},
      {"v6 endpoint not permitted", "2001:db8::5", 51820, kBlock, Who::kOther, 17},
      {"through the tunnel", "93.184.216.34", 443, kPermit, Who::kOther, 6, 50000, 77},
      {"through the tunnel v6", "2606:2800:220:1::1", 53, kPermit, Who::kOther, 17, 50000, 77},
      {"another interface", "93.184.216.34", 443, kBlock, Who::kOther, 6, 50000, 78},
  });
}

// kNoMatch differs from a permit: no filter of ours matched at all, so even ::1 on port 53,
// blocked while armed, is left undecided here.
TEST_F(Meaning, AfterRemovalOurSublayerDecidesNothing) {
  ASSERT_EQ(KillSwitchDisable(), 0u);
  check({{"anything", "93.184.216.34", 443, Decision::kNoMatch},
         {"anything v6", "::1", 53, Decision::kNoMatch}});
}

}  // namespace
