// KillSwitchPermitAdapter and KillSwitchPermitInterface: the endpoint and interface permits,
// replaced by each call.
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "services/Windows/fencelib-src/kill_switch.hpp"

namespace quolm::fencelib {
namespace {

// The luid may be used only when found is true.
struct TunnelInterface {
  bool found = false;
  NET_LUID luid{};
};

// The adapter by its GUID, else by its alias; nothing else is tried.
TunnelInterface FindTunnelInterfaceLuid() {
  TunnelInterface result;
  GUID guid{};
  // CLSIDFromString returns an HRESULT, where negative values are failures. The second conversion
  // runs only if the GUID text was parsed.
  if (CLSIDFromString(TunnelInterfaceGuid, &guid) >= 0 &&
      ConvertInterfaceGuidToLuid(&guid, &result.luid) == NO_ERROR) {
    result.found = true;
    return result;
  }
  // Clears whatever the failed GUID lookup may have left before the alias is tried.
  result.luid.Value = 0;
  result.found = ConvertInterfaceAliasToLuid(TunnelInterfaceAlias, &result.luid) == NO_ERROR;
  return result;
}

// Both interface permits (IPv4 pair, then IPv6 pair) for one LUID.
DWORD add_interface_permits(HANDLE session, UINT64 luid) {
  FWPM_FILTER_CONDITION0 local = condition(FWPM_CONDITION_IP_LOCAL_INTERFACE, FWP_UINT64);
  // Points at this function's own copy of the LUID, which lives until both pairs are added. The
  // same condition serves the IPv4 and IPv6 records.
  local.conditionValue.uint64 = &luid;
  FWPM_FILTER0 v4 = filter_record(kNameInterface, QUOLM_WIDE("Allow v4 wireguard interface"),
                                  FWP_ACTION_PERMIT, 15, FWPM_FILTER_FLAG_PERSISTENT, &local, 1);
  if (const DWORD rc = AddFilterPair(session, v4, Family::kV4); rc != 0) return rc;
  FWPM_FILTER0 v6 = filter_record(kNameInterface, QUOLM_WIDE("Allow v6 wireguard interface"),
                                  FWP_ACTION_PERMIT, 15, FWPM_FILTER_FLAG_PERSISTENT, &local, 1);
  return AddFilterPair(session, v6, Family::kV6);
}

// Checks the provider and sublayer before deleting anything, so a missing one leaves the existing
// filters alone. Then the old endpoint and interface permits go, and the new ones are added last.
DWORD permit_adapter(HANDLE session, const WCHAR* family, const WCHAR* endpoint) {
  if (!IsProviderInstalled(session)) return KillSwitchNotInstalled;
  {
    // The inner scope releases the looked-up sublayer before the deletes begin; only its existence
    // matters.
    PlatformMemory<FWPM_SUBLAYER0> sublayer;
    if (FwpmSubLayerGetByKey0(session, &KillSwitchSublayerKey, sublayer.out()) != 0) {
      return KillSwitchSublayerMissing;
    }
  }
  if (const DWORD rc = DeleteOwnFiltersByName(session, kNameEndpoint); !ok_or(rc, kFilterNotFound)) {
    return rc;
  }
  if (const DWORD rc = DeleteOwnFiltersByName(session, kNameInterface); !ok_or(rc, kFilterNotFound)) {
    return rc;
  }
  // The platform refuses to delete a sublayer that filters still refer to, so its filters are
  // swept first, whoever added them. If the sublayer is already gone, the call carries on.
  if (const DWORD rc = DeleteFiltersInSublayer(session, SecondSublayerKey); !ok_or(rc, kFilterNotFound)) {
    return rc;
  }
  if (const DWORD rc = FwpmSubLayerDeleteByKey0(session, &SecondSublayerKey);
      !ok_or(rc, kSublayerNotFound)) {
    return rc;
  }

  if (const DWORD rc = permit_address(session, family_of(family), endpoint, kNameEndpoint,
                                      QUOLM_WIDE("Allow v4 endpoint IP"), QUOLM_WIDE("Allow v6 endpoint IP"));
      rc != 0) {
    return rc;
  }

  const TunnelInterface tunnel = FindTunnelInterfaceLuid();
  // Without a tunnel interface only the endpoint is permitted, and that still counts as success.
  // KillSwitchPermitInterface can add the interface permits later from a LUID.
  if (!tunnel.found) return KillSwitchOk;
  return add_interface_permits(session, tunnel.luid.Value);
}

// Replaces the interface permits only; the endpoint permit stays. The LUID is used as given, with
// no lookup by GUID or alias.
DWORD permit_interface(HANDLE session, UINT64 luid) {
  if (!IsProviderInstalled(session)) return KillSwitchNotInstalled;
  // Its result is not looked at: at worst the earlier permits stay beside the new ones.
  static_cast<void>(DeleteOwnFiltersByName(session, kNameInterface));
  return add_interface_permits(session, luid);
}

}  // namespace
}  // namespace quolm::fencelib

using namespace quolm::fencelib;

extern "C" DWORD KillSwitchPermitAdapter(LPCWSTR family, LPCWSTR endpointIp) noexcept {
  // Null arguments are refused before a session is opened, because family_of and the address
  // parser read the text without checking it.
  if (family == nullptr || endpointIp == nullptr) return kInvalidParameter;
  return in_session(KillSwitchEngineOpenFailed, KillSwitchNotInstalled, [&](HANDLE session) {
    return permit_adapter(session, family, endpointIp);
  });
}

extern "C" DWORD KillSwitchPermitInterface(UINT64 interfaceLuid) noexcept {
  return in_session(KillSwitchEngineOpenFailed, KillSwitchNotInstalled,
                    [&](HANDLE session) { return permit_interface(session, interfaceLuid); });
}
