// KillSwitchPermitDns: one more name server through the kill switch; permits accumulate.
#include "fencelib.hpp"
#include "kill_switch.hpp"

namespace quolm::fencelib {
namespace {

DWORD permit_dns(HANDLE session, const WCHAR* family, const WCHAR* address) {
  if (!IsProviderInstalled(session)) return KillSwitchNotInstalled;
  FWPM_FILTER_CONDITION0 condition{};
  condition.fieldKey = FWPM_CONDITION_IP_REMOTE_ADDRESS;
  condition.matchType = FWP_MATCH_EQUAL;
  FWP_BYTE_ARRAY16 v6_address{};
  const Family chosen = family_of(family);
  const WCHAR* description = nullptr;
  if (chosen == Family::kV4) {
    UINT32 network = 0;
    if (InetPtonW(AF_INET, address, &network) != 1) return kInvalidParameter;
    condition.conditionValue.type = FWP_UINT32;
    condition.conditionValue.uint32 = ntohl(network);
    description = QUOLM_WIDE("Allow v4 custom DNS");
  } else {
    if (InetPtonW(AF_INET6, address, v6_address.byteArray16) != 1) return kInvalidParameter;
    condition.conditionValue.type = FWP_BYTE_ARRAY16_TYPE;
    condition.conditionValue.byteArray16 = &v6_address;
    description = QUOLM_WIDE("Allow v6 custom DNS");
  }
  FWPM_FILTER0 record = filter_record(kNameCustomDns, description, FWP_ACTION_PERMIT, 15,
                                      FWPM_FILTER_FLAG_PERSISTENT, &condition, 1);
  return AddFilterPair(session, record, chosen);
}

}  // namespace
}  // namespace quolm::fencelib

using namespace quolm::fencelib;

extern "C" DWORD KillSwitchPermitDns(LPCWSTR family, LPCWSTR dnsIp) noexcept {
  if (family == nullptr || dnsIp == nullptr) return kInvalidParameter;
  const EngineSession session;
  if (session.open_failed()) return KillSwitchEngineOpenFailed;
  if (session.null_handle()) return KillSwitchNotInstalled;
  return permit_dns(session.handle(), family, dnsIp);
}
