// KillSwitchPermitDns: one more name server through the kill switch; permits accumulate.
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "services/Windows/fencelib-src/kill_switch.hpp"

namespace quolm::fencelib {
namespace {

DWORD permit_dns(HANDLE session, const WCHAR* family, const WCHAR* address) {
  if (!IsProviderInstalled(session)) return KillSwitchNotInstalled;
  return permit_address(session, family_of(family), address, kNameCustomDns, QUOLM_WIDE("Allow v4 custom DNS"),
                        QUOLM_WIDE("Allow v6 custom DNS"));
}

}  // namespace
}  // namespace quolm::fencelib

using namespace quolm::fencelib;

extern "C" DWORD KillSwitchPermitDns(LPCWSTR family, LPCWSTR dnsIp) noexcept {
  if (family == nullptr || dnsIp == nullptr) return kInvalidParameter;
  return in_session(KillSwitchEngineOpenFailed, KillSwitchNotInstalled,
                    [&](HANDLE session) { return permit_dns(session, family, dnsIp); });
}
