// What the kill-switch exports share: result codes, object keys and names, the engine session,
// platform-owned memory, the filter template, AddFilterPair, IsProviderInstalled and the sweeps.
//
// The library keeps no state: no globals beyond constants, no threads, no locks, no heap of its
// own. Everything below works in the calling export's engine session.
#pragma once

#include <quolm/fwp/fwp_shim.hpp>

namespace quolm::fencelib {

// --- result codes (a DWORD; platform codes are passed on unchanged) ---
using KillSwitchResult = DWORD;
inline constexpr KillSwitchResult KillSwitchOk = 0;
inline constexpr KillSwitchResult KillSwitchStatusNotInstalled = 1;
inline constexpr KillSwitchResult kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr KillSwitchResult KillSwitchSublayerMissing = 204;
inline constexpr KillSwitchResult KillSwitchNotInstalled = 404;
inline constexpr KillSwitchResult KillSwitchDisableEngineOpenFailed = 1335;
inline constexpr KillSwitchResult KillSwitchStatusEngineOpenFailed = 1336;
inline constexpr KillSwitchResult KillSwitchEngineOpenFailed = 1337;
inline constexpr DWORD kVersion = 2;

// Platform codes the exports tolerate, as the DWORDs they arrive as.
inline constexpr DWORD kFilterNotFound = static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND);
inline constexpr DWORD kProviderNotFound = static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND);
inline constexpr DWORD kSublayerNotFound = static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND);
inline constexpr DWORD kAlreadyExists = static_cast<DWORD>(FWP_E_ALREADY_EXISTS);

// --- object keys ---
// {52BC5A6B-2B0A-4FE2-9005-267DFDAF4753}
inline constexpr GUID KillSwitchProviderKey = {
    0x52bc5a6b, 0x2b0a, 0x4fe2, {0x90, 0x05, 0x26, 0x7d, 0xfd, 0xaf, 0x47, 0x53}};
// {2DA9E726-5FBF-4494-8B9C-11139B08D6A6}; the desktop program reads filters by this key too.
inline constexpr GUID KillSwitchSublayerKey = {
    0x2da9e726, 0x5fbf, 0x4494, {0x8b, 0x9c, 0x11, 0x13, 0x9b, 0x08, 0xd6, 0xa6}};
// {E168DF3C-B1D8-4776-AF58-6733D2648DB5}: never added by us, only emptied and removed.
inline constexpr GUID SecondSublayerKey = {
    0xe168df3c, 0xb1d8, 0x4776, {0xaf, 0x58, 0x67, 0x33, 0xd2, 0x64, 0x8d, 0xb5}};

// --- filter display names: identifiers, compared whole and case-sensitively ---
inline constexpr const WCHAR* kNameApplication = QUOLM_WIDE("QuolmVPN Application");
inline constexpr const WCHAR* kNameLoopback = QUOLM_WIDE("QuolmVPN allow loopback");
inline constexpr const WCHAR* kNameLinkLocal = QUOLM_WIDE("QuolmVPN allow linklocal");
inline constexpr const WCHAR* kNameRemoteDns = QUOLM_WIDE("QuolmVPN allow remote DNS");
inline constexpr const WCHAR* kNameDhcp = QUOLM_WIDE("QuolmVPN allow DHCP");
// Shared with the desktop program, which counts the kill switch armed while one exists.
inline constexpr const WCHAR* kNameNetBlock = QUOLM_WIDE("QuolmVPN NetBlock");
inline constexpr const WCHAR* kNameDnsBlock = QUOLM_WIDE("QuolmVPN DNSBlock");
inline constexpr const WCHAR* kNameEndpoint = QUOLM_WIDE("QuolmVPN allow endpoint IP");
inline constexpr const WCHAR* kNameInterface = QUOLM_WIDE("QuolmVPN allow interface");
inline constexpr const WCHAR* kNameLan = QUOLM_WIDE("QuolmVPN allow LAN");
inline constexpr const WCHAR* kNameCustomDns = QUOLM_WIDE("QuolmVPN allow custom DNS");

// The tunnel adapter, found by GUID first, then by alias.
inline constexpr const WCHAR* TunnelInterfaceGuid =
    QUOLM_WIDE("{F48A68F7-2425-42B8-D570-3FEBA153D9C3}");
inline constexpr const WCHAR* TunnelInterfaceAlias = QUOLM_WIDE("QuolmVPN");

enum class Family { kV4, kV6 };

// Exactly "v4" (compared unit by unit, stopping at the first difference) is IPv4; every other
// text, the empty one included, IPv6.
Family family_of(const WCHAR* family);

// Success for an add: 0, or an object that exists already.
constexpr bool add_succeeded(DWORD rc) { return rc == 0 || rc == kAlreadyExists; }

// The calling export's engine session. Opened by the constructor (local engine, Windows
// authentication, no session record: not dynamic); closed exactly once by the destructor when
// the open succeeded with a non-null handle. The close's result is not looked at.
class EngineSession {
 public:
  EngineSession() noexcept;
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  bool open_failed() const { return open_rc_ != 0; }
  bool null_handle() const { return open_rc_ == 0 && handle_ == nullptr; }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
  DWORD open_rc_ = 0;
};

// Runs an export's body in a fresh engine session: the export's own code when the open fails or
// yields a null handle, else the body's result, with the session closed after it.
template <class Body>
DWORD in_session(DWORD open_failed, DWORD null_handle, Body&& body) noexcept {
  const EngineSession session;
  if (session.open_failed()) return open_failed;
  if (session.null_handle()) return null_handle;
  return body(session.handle());
}

// Memory the platform handed out (records, batches, application ids); released with
// FwpmFreeMemory0 when the holder goes.
template <class T>
class PlatformMemory {
 public:
  PlatformMemory() = default;
  ~PlatformMemory() {
    if (p_ != nullptr) FwpmFreeMemory0(reinterpret_cast<void**>(&p_));
  }
  PlatformMemory(const PlatformMemory&) = delete;
  PlatformMemory& operator=(const PlatformMemory&) = delete;

  T** out() { return &p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// A filter record per the template: fresh key, our provider and sublayer, FWP_UINT8 weight,
// the given conditions (which must outlive the adds), everything else zero. The layer is set by
// AddFilterPair.
FWPM_FILTER0 filter_record(const WCHAR* name, const WCHAR* description, FWP_ACTION_TYPE action,
                           UINT8 weight, UINT32 flags, FWPM_FILTER_CONDITION0* conditions,
                           UINT32 condition_count);

// A condition on `field`, matched with FWP_MATCH_EQUAL, whose value of `type` the caller fills.
FWPM_FILTER_CONDITION0 condition(const GUID& field, FWP_DATA_TYPE type);

// The remote-address condition for one address of the family, parsed from its text
// (FWP_UINT32 in host byte order for IPv4; for IPv6 FWP_BYTE_ARRAY16_TYPE pointing into
// `storage`). False when the text is no address of that family.
bool remote_address_condition(Family family, const WCHAR* text, FWP_BYTE_ARRAY16& storage,
                              FWPM_FILTER_CONDITION0& out);

// Permits one remote address of the family on both layers: a persistent permit of weight 15
// named `name`, described by the family's text. kInvalidParameter when `address` is no address
// of that family, else AddFilterPair's result.
DWORD permit_address(HANDLE session, Family family, const WCHAR* address, const WCHAR* name,
                     const WCHAR* v4_description, const WCHAR* v6_description);

// True for 0 and for the one code a step tolerates.
constexpr bool ok_or(DWORD rc, DWORD tolerated) { return rc == 0 || rc == tolerated; }

// Adds `record` on the connect layer, then the receive/accept layer, of the family. Yields 0,
// or the first add's code that is neither 0 nor FWP_E_ALREADY_EXISTS (the second add is then not
// tried); 6 for a null handle. Nothing is undone.
DWORD AddFilterPair(HANDLE session, FWPM_FILTER0& record, Family family);

// True when our provider exists; any failure of the lookup counts as absent.
bool IsProviderInstalled(HANDLE session);

// Sweeps: delete every filter of the engine that matches, walking batches of the whole list.
// A match that another session deleted meanwhile is skipped. Yield 0, 6 for a null handle, or
// the code of the call that ended the walk (a failed enumeration or deletion also writes its
// line on the standard wide error stream).
DWORD DeleteFiltersInSublayer(HANDLE session, const GUID& sublayer);
DWORD DeleteOwnFiltersByName(HANDLE session, const WCHAR* name);
DWORD DeleteFiltersOfProvider(HANDLE session, const GUID& provider);

// The export bodies, for an open session with a non-null handle.
DWORD activate(HANDLE session, const WCHAR* app_path, const WCHAR* service_path,
               const char* dns_v4, const char* dns_v6);

// Writes "<text><code>" and a line end on the standard wide error stream, and flushes it.
void write_error_line(const WCHAR* text, DWORD code);
// Writes one finished line (platform file).
void write_error_stream(const WCHAR* line);

}  // namespace quolm::fencelib
