// The engine session, the filter template, AddFilterPair and IsProviderInstalled.
#include "services/Windows/fencelib-src/kill_switch.hpp"

namespace quolm::fencelib {

// Exactly "v4" selects IPv4; any other text, "V4" and the empty string included, selects IPv6. The
// comparison stops at the first mismatch, so a short string is not read past its terminator. The
// pointer must not be null.
Family family_of(const WCHAR* family) {
  return family[0] == 'v' && family[1] == '4' && family[2] == 0 ? Family::kV4 : Family::kV6;
}

// A constructor has no return value, so the open result is kept in open_rc_, which the destructor
// also reads to decide whether there is a session to close.
EngineSession::EngineSession() noexcept {
  open_rc_ = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &handle_);
}

EngineSession::~EngineSession() {
  if (open_rc_ == 0 && handle_ != nullptr) FwpmEngineClose0(handle_);
}

// The caller must still fill the value member that belongs to the given type.
FWPM_FILTER_CONDITION0 condition(const GUID& field, FWP_DATA_TYPE type) {
  FWPM_FILTER_CONDITION0 c{};
  c.fieldKey = field;
  c.matchType = FWP_MATCH_EQUAL;
  c.conditionValue.type = type;
  return c;
}

// For IPv6 the condition points into storage, so storage must outlive each use of out. For IPv4
// the value sits in the condition itself and storage is untouched. Text that is not an address of
// the family returns false and leaves out unchanged.
bool remote_address_condition(Family family, const WCHAR* text, FWP_BYTE_ARRAY16& storage,
                              FWPM_FILTER_CONDITION0& out) {
  if (family == Family::kV4) {
    UINT32 network = 0;
    if (InetPtonW(AF_INET, text, &network) != 1) return false;
    out = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_UINT32);
    out.conditionValue.uint32 = ntohl(network);
    return true;
  }
  if (InetPtonW(AF_INET6, text, storage.byteArray16) != 1) return false;
  out = condition(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_BYTE_ARRAY16_TYPE);
  out.conditionValue.byteArray16 = &storage;
  return true;
}

// The record only borrows the strings and conditions, so they must live until the filter is added.
// The layer key stays zero here; AddFilterPair sets it.
FWPM_FILTER0 filter_record(const WCHAR* name, const WCHAR* description, FWP_ACTION_TYPE action,
                           UINT8 weight, UINT32 flags, FWPM_FILTER_CONDITION0* conditions,
                           UINT32 condition_count) {
  FWPM_FILTER0 record{};
  // The platform copies what it keeps and writes to none of these.
  record.displayData.name = const_cast<WCHAR*>(name);
  record.displayData.description = const_cast<WCHAR*>(description);
  record.flags = flags;
  record.providerKey = const_cast<GUID*>(&KillSwitchProviderKey);
  // DeleteOwnFiltersByName matches this key together with the name, so a filter in another
  // sublayer would escape it.
  record.subLayerKey = KillSwitchSublayerKey;
  // An 8-bit weight picks one of the ranges 0 to 15, so the permits' 15 is the highest.
  record.weight.type = FWP_UINT8;
  record.weight.uint8 = weight;
  record.numFilterConditions = condition_count;
  record.filterCondition = conditions;
  record.action.type = action;
  return record;
}

// Reuses one record for the outbound connect layer and the inbound accept layer, overwriting its
// layerKey each time. If the second add fails, the first filter is not removed here.
DWORD AddFilterPair(HANDLE session, FWPM_FILTER0& record, Family family) {
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  const bool v4 = family == Family::kV4;
  record.layerKey = v4 ? FWPM_LAYER_ALE_AUTH_CONNECT_V4 : FWPM_LAYER_ALE_AUTH_CONNECT_V6;
  DWORD rc = FwpmFilterAdd0(session, &record, nullptr, nullptr);
  if (!add_succeeded(rc)) return rc;
  record.layerKey = v4 ? FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4 : FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
  rc = FwpmFilterAdd0(session, &record, nullptr, nullptr);
  return add_succeeded(rc) ? 0 : rc;
}

DWORD permit_address(HANDLE session, Family family, const WCHAR* address, const WCHAR* name,
                     const WCHAR* v4_description, const WCHAR* v6_description) {
  // Declared in this scope because an IPv6 condition points at it until both filters are added.
  FWP_BYTE_ARRAY16 v6_address{};
  FWPM_FILTER_CONDITION0 remote{};
  if (!remote_address_condition(family, address, v6_address, remote)) return kInvalidParameter;
  FWPM_FILTER0 record = filter_record(name, family == Family::kV4 ? v4_description : v6_description,
                                      FWP_ACTION_PERMIT, 15, FWPM_FILTER_FLAG_PERSISTENT, &remote, 1);
  return AddFilterPair(session, record, family);
}

// Any lookup error counts as not installed, not just a missing provider.
bool IsProviderInstalled(HANDLE session) {
  PlatformMemory<FWPM_PROVIDER0> provider;
  return FwpmProviderGetByKey0(session, &KillSwitchProviderKey, provider.out()) == 0;
}

}  // namespace quolm::fencelib
