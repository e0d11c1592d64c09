// KillSwitchPermitLan and KillSwitchRemoveLan: the local networks through the kill switch.
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "services/Windows/fencelib-src/kill_switch.hpp"

namespace quolm::fencelib {
namespace {

// Only the fields of the entry's own family count; those of the other family are left at zero.
struct LanRange {
  Family family;
  UINT32 v4_address;  // host byte order
  UINT32 v4_mask;
  BYTE v6_first_byte;
  // Prefix length in bits. Over a first byte of 0xFC, 7 bits match addresses that begin with fc or
  // fd.
  UINT8 v6_prefix;
  const WCHAR* description;
};

// Fixed, in this order; the link-local ranges are permitted by the base set.
constexpr LanRange kLanRanges[] = {
    {Family::kV4, 0x0A000000, 0xFF000000, 0, 0, QUOLM_WIDE("Allow v4 LAN 10/8")},
    {Family::kV4, 0xAC100000, 0xFFF00000, 0, 0, QUOLM_WIDE("Allow v4 LAN 172.16/12")},
    {Family::kV4, 0xC0A80000, 0xFFFF0000, 0, 0, QUOLM_WIDE("Allow v4 LAN 192.168/16")},
    {Family::kV4, 0xE0000000, 0xF0000000, 0, 0, QUOLM_WIDE("Allow v4 multicast 224/4")},
    {Family::kV6, 0, 0, 0xFC, 7, QUOLM_WIDE("Allow v6 ULA fc00::/7")},
    {Family::kV6, 0, 0, 0xFF, 8, QUOLM_WIDE("Allow v6 multicast ff00::/8")},
};

// Adds two filters per table entry through AddFilterPair, one outbound and one inbound. The first
// failure ends the loop and is returned as is; the entries before it are not undone here.
DWORD permit_lan(HANDLE session) {
  if (!IsProviderInstalled(session)) return KillSwitchNotInstalled;
  for (const LanRange& range : kLanRanges) {
    FWP_V4_ADDR_AND_MASK v4{range.v4_address, range.v4_mask};
    FWP_V6_ADDR_AND_MASK v6{{range.v6_first_byte}, range.v6_prefix};
    FWPM_FILTER_CONDITION0 remote{};
    if (range.family == Family::kV4) {
      remote = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_V4_ADDR_MASK);
      remote.conditionValue.v4AddrMask = &v4;
    } else {
      remote = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_V6_ADDR_MASK);
      remote.conditionValue.v6AddrMask = &v6;
    }
    FWPM_FILTER0 record = filter_record(kNameLan, range.description, FWP_ACTION_PERMIT, 15,
                                        FWPM_FILTER_FLAG_PERSISTENT, &remote, 1);
    if (const DWORD rc = AddFilterPair(session, record, range.family); rc != 0) return rc;
  }
  return KillSwitchOk;
}

DWORD remove_lan(HANDLE session) {
  if (!IsProviderInstalled(session)) return KillSwitchNotInstalled;
  const DWORD rc = DeleteOwnFiltersByName(session, kNameLan);
  // Having nothing to delete counts as success, so the call can be repeated.
  return rc == kFilterNotFound ? KillSwitchOk : rc;
}

}  // namespace
}  // namespace quolm::fencelib

using namespace quolm::fencelib;

extern "C" DWORD KillSwitchPermitLan() noexcept {
  return in_session(KillSwitchEngineOpenFailed, KillSwitchNotInstalled, permit_lan);
}

extern "C" DWORD KillSwitchRemoveLan() noexcept {
  return in_session(KillSwitchEngineOpenFailed, KillSwitchNotInstalled, remove_lan);
}
