// KillSwitchActivate: the provider, the sublayer and the 36 filters of the base set.
#include "fencelib_config.hpp"
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "services/Windows/fencelib-src/kill_switch.hpp"

namespace quolm::fencelib {
namespace {

constexpr UINT32 kPersistent = FWPM_FILTER_FLAG_PERSISTENT;
constexpr UINT32 kBootTime = FWPM_FILTER_FLAG_BOOTTIME;

DWORD add_provider(HANDLE session) {
  FWPM_PROVIDER0 provider{};
  provider.providerKey = KillSwitchProviderKey;
  provider.displayData.name = const_cast<WCHAR*>(QUOLM_WIDE("QuolmVPN provider"));
  provider.displayData.description = const_cast<WCHAR*>(QUOLM_WIDE("Network Controller"));
  provider.flags = FWPM_PROVIDER_FLAG_PERSISTENT;
  return FwpmProviderAdd0(session, &provider, nullptr);
}

DWORD add_sublayer(HANDLE session) {
  FWPM_SUBLAYER0 sublayer{};
  sublayer.subLayerKey = KillSwitchSublayerKey;
  sublayer.displayData.name = const_cast<WCHAR*>(QUOLM_WIDE("QuolmVPN sublayer"));
  sublayer.displayData.description =
      const_cast<WCHAR*>(QUOLM_WIDE("Block all internet connections"));
  sublayer.flags = FWPM_SUBLAYER_FLAG_PERSISTENT;
  sublayer.providerKey = const_cast<GUID*>(&KillSwitchProviderKey);
  sublayer.weight = 0xFFF0;
  return FwpmSubLayerAdd0(session, &sublayer, nullptr);
}

// Filters 1-4 (or 5-8): one application's permits on both families. A path the platform cannot
// make an identifier of adds nothing and is no failure. The identifier is released before the
// export closes its session, on every path.
DWORD add_application(HANDLE session, const WCHAR* path, const WCHAR* description) {
  PlatformMemory<FWP_BYTE_BLOB> app_id;
  if (FwpmGetAppIdFromFileName0(path, app_id.out()) != 0) return 0;
  FWPM_FILTER_CONDITION0 app = condition(FWPM_CONDITION_ALE_APP_ID, FWP_BYTE_BLOB_TYPE);
  app.conditionValue.byteBlob = app_id.get();
  FWPM_FILTER0 record =
      filter_record(kNameApplication, description, FWP_ACTION_PERMIT, 15, kPersistent, &app, 1);
  if (const DWORD rc = AddFilterPair(session, record, Family::kV4); rc != 0) return rc;
  return AddFilterPair(session, record, Family::kV6);
}

// One row of the base set after the application rules: added as a pair on its family.
struct Rule {
  const WCHAR* name;
  const WCHAR* description;
  Family family;
  FWP_ACTION_TYPE action;
  UINT8 weight;
  UINT32 flags;
  FWPM_FILTER_CONDITION0 conditions[2];
  UINT32 condition_count;
  bool present;  // false: a provider name server whose build-time text does not parse
};

}  // namespace

DWORD activate(HANDLE session, const WCHAR* app_path, const WCHAR* service_path,
               const char* dns_v4, const char* dns_v6) {
  if (const DWORD rc = add_provider(session); !add_succeeded(rc)) return rc;
  if (const DWORD rc = add_sublayer(session); !add_succeeded(rc)) return rc;
  if (const DWORD rc = add_application(session, app_path, QUOLM_WIDE("Allow main application"));
      rc != 0) {
    return rc;
  }
  if (const DWORD rc = add_application(session, service_path, QUOLM_WIDE("Allow service"));
      rc != 0) {
    return rc;
  }

  FWP_V4_ADDR_AND_MASK loopback_v4{0x7F000001, 0xFFFFFFFF};
  FWP_V6_ADDR_AND_MASK loopback_v6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128};
  FWP_V4_ADDR_AND_MASK link_local_v4{0xA9FE0000, 0xFFFF0000};
  FWP_V6_ADDR_AND_MASK link_local_v6{{0xFE, 0x80}, 10};
  FWP_V4_ADDR_AND_MASK every_v4{0, 0};
  FWP_V6_ADDR_AND_MASK every_v6{{}, 0};

  // The provider's name servers. A build-time text that does not parse leaves its permit out:
  // the catch-all blocks still apply, so the kill switch fails closed.
  UINT32 dns_v4_network = 0;
  const bool have_dns_v4 = inet_pton(AF_INET, dns_v4, &dns_v4_network) == 1;
  const UINT32 dns_v4_value = ntohl(dns_v4_network);
  FWP_BYTE_ARRAY16 dns_v6_value{};
  const bool have_dns_v6 = inet_pton(AF_INET6, dns_v6, dns_v6_value.byteArray16) == 1;

  FWPM_FILTER_CONDITION0 loopback4 = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_V4_ADDR_MASK);
  loopback4.conditionValue.v4AddrMask = &loopback_v4;
  FWPM_FILTER_CONDITION0 loopback6 = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_V6_ADDR_MASK);
  loopback6.conditionValue.v6AddrMask = &loopback_v6;
  FWPM_FILTER_CONDITION0 link4 = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_V4_ADDR_MASK);
  link4.conditionValue.v4AddrMask = &link_local_v4;
  FWPM_FILTER_CONDITION0 link6 = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_V6_ADDR_MASK);
  link6.conditionValue.v6AddrMask = &link_local_v6;
  FWPM_FILTER_CONDITION0 dns4 = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_UINT32);
  dns4.conditionValue.uint32 = dns_v4_value;
  FWPM_FILTER_CONDITION0 dns6 = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_BYTE_ARRAY16_TYPE);
  dns6.conditionValue.byteArray16 = &dns_v6_value;
  FWPM_FILTER_CONDITION0 all4 = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_V4_ADDR_MASK);
  all4.conditionValue.v4AddrMask = &every_v4;
  FWPM_FILTER_CONDITION0 all6 = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_V6_ADDR_MASK);
  all6.conditionValue.v6AddrMask = &every_v6;
  FWPM_FILTER_CONDITION0 udp = condition(FWPM_CONDITION_IP_PROTOCOL, FWP_UINT8);
  udp.conditionValue.uint8 = 17;
  FWPM_FILTER_CONDITION0 dns_port = condition(FWPM_CONDITION_IP_REMOTE_PORT, FWP_UINT16);
  dns_port.conditionValue.uint16 = 53;
  FWPM_FILTER_CONDITION0 dhcp_v4 = condition(FWPM_CONDITION_IP_LOCAL_PORT, FWP_UINT16);
  dhcp_v4.conditionValue.uint16 = 68;
  FWPM_FILTER_CONDITION0 dhcp_v6 = condition(FWPM_CONDITION_IP_LOCAL_PORT, FWP_UINT16);
  dhcp_v6.conditionValue.uint16 = 546;
  const FWPM_FILTER_CONDITION0 none{};

  const FWP_ACTION_TYPE permit = FWP_ACTION_PERMIT;
  const FWP_ACTION_TYPE block = FWP_ACTION_BLOCK;
  const Family v4 = Family::kV4;
  const Family v6 = Family::kV6;
  // Filters 9 to 36, in the order they are added.
  Rule rules[] = {
      {kNameLoopback, QUOLM_WIDE("Allow v4 loopback"), v4, permit, 3, kPersistent,
       {loopback4, none}, 1, true},
      {kNameLoopback, QUOLM_WIDE("Allow v6 loopback"), v6, permit, 3, kPersistent,
       {loopback6, none}, 1, true},
      {kNameLinkLocal, QUOLM_WIDE("Allow v4 linklocal"), v4, permit, 15, kPersistent,
       {link4, none}, 1, true},
      {kNameLinkLocal, QUOLM_WIDE("Allow v6 linklocal"), v6, permit, 15, kPersistent,
       {link6, none}, 1, true},
      {kNameRemoteDns, QUOLM_WIDE("Allow v4 remote DNS"), v4, permit, 15, kPersistent,
       {dns4, none}, 1, have_dns_v4},
      {kNameRemoteDns, QUOLM_WIDE("Allow v6 remote DNS"), v6, permit, 15, kPersistent,
       {dns6, none}, 1, have_dns_v6},
      {kNameDhcp, QUOLM_WIDE("Allow v4 DHCP client"), v4, permit, 3, kPersistent,
       {udp, dhcp_v4}, 2, true},
      {kNameDhcp, QUOLM_WIDE("Allow v6 DHCP client"), v6, permit, 3, kPersistent,
       {udp, dhcp_v6}, 2, true},
      {kNameNetBlock, QUOLM_WIDE("Block v4"), v4, block, 2, kPersistent, {all4, none}, 1, true},
      {kNameNetBlock, QUOLM_WIDE("Block v4 on boot"), v4, block, 2, kBootTime, {all4, none}, 1,
       true},
      {kNameNetBlock, QUOLM_WIDE("Block v6"), v6, block, 2, kPersistent, {all6, none}, 1, true},
      {kNameNetBlock, QUOLM_WIDE("Block v6 on boot"), v6, block, 2, kBootTime, {all6, none}, 1,
       true},
      {kNameDnsBlock, QUOLM_WIDE("Block v4 DNS"), v4, block, 10, kPersistent, {dns_port, none}, 1,
       true},
      {kNameDnsBlock, QUOLM_WIDE("Block v6 DNS"), v6, block, 10, kPersistent, {dns_port, none}, 1,
       true},
  };
  for (Rule& rule : rules) {
    if (!rule.present) continue;
    FWPM_FILTER0 record = filter_record(rule.name, rule.description, rule.action, rule.weight,
                                        rule.flags, rule.conditions, rule.condition_count);
    if (const DWORD rc = AddFilterPair(session, record, rule.family); rc != 0) return rc;
  }
  return 0;
}

}  // namespace quolm::fencelib

using namespace quolm::fencelib;

extern "C" DWORD KillSwitchActivate(LPCWSTR appPath, LPCWSTR servicePath) noexcept {
  if (appPath == nullptr || servicePath == nullptr) return kInvalidParameter;
  return in_session(KillSwitchEngineOpenFailed, ERROR_INVALID_HANDLE, [&](HANDLE session) {
    return activate(session, appPath, servicePath, kProviderDnsV4, kProviderDnsV6);
  });
}
