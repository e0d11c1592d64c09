// KillSwitchPermitDns: one more name server through the kill switch; permits accumulate.
#include "fencelib.hpp"
#include "kill_switch.hpp"

namespace quolm::fencelib {
namespace {

DWORD permit_dns(HANDLE session, const WCHAR* family, const WCHAR* address) {
  if (!IsProviderInstalled(session)) return KillSwitchNotInstalled;
  const Family chosen = family_of(family);
  FWP_BYTE_ARRAY16 v6_address{};
  FWPM_FILTER_CONDITION0 remote{};
  if (!remote_address_condition(chosen, address, v6_address, remote)) return kInvalidParameter;
  FWPM_FILTER0 record = filter_record(
      kNameCustomDns,
      chosen == Family::kV4 ? QUOLM_WIDE("Allow v4 custom DNS") : QUOLM_WIDE("Allow v6 custom DNS"),
      FWP_ACTION_PERMIT, 15, FWPM_FILTER_FLAG_PERSISTENT, &remote, 1);
  return AddFilterPair(session, record, chosen);
}

}  // namespace
}  // namespace quolm::fencelib

using namespace quolm::fencelib;

extern "C" DWORD KillSwitchPermitDns(LPCWSTR family, LPCWSTR dnsIp) noexcept {
  if (family == nullptr || dnsIp == nullptr) return kInvalidParameter;
  return in_session(KillSwitchEngineOpenFailed, KillSwitchNotInstalled,
                    [&](HANDLE session) { return permit_dns(session, family, dnsIp); });
}
