// Filtering-platform declarations for builds without the Windows SDK.
//
// Written from the documented management API (fwpmu.h, fwpmtypes.h, fwptypes.h, winerror.h,
// netioapi.h, ws2tcpip.h, combaseapi.h): the same names, values and record layouts as the 64-bit
// Windows headers, but only the subset our kill switch and its readers use. Wide characters are
// UTF-16 code units (char16_t), as on Windows. The functions are served by the stand-in engine
// (libquolm_fwp_engine.so), which keeps its state in a locked file so that several processes meet
// in one engine, as they do on Windows.
#pragma once

#include <arpa/inet.h>   // ntohl, like winsock2.h
#include <sys/socket.h>  // AF_INET, AF_INET6
#include <cstddef>
#include <cstdint>

// Lets code written against the Windows filtering API build and run on Linux, with C-linkage entry
// points that exchange plain records whose layouts are pinned by compile-time checks. A caller
// opens an engine handle, adds a provider, then a sublayer, then filters that refer to both by
// GUID, and deletes them in reverse order. Enumeration uses a second handle within the session,
// and records returned by the engine go back through FwpmFreeMemory0. Errors arrive as return
// values, a mix of Win32 codes and FWP_E_ values.
#define QUOLM_FWP_API extern "C" __attribute__((visibility("default")))
#define WINAPI

// Wide literals: UTF-16 on both platforms (L"" on Windows).
#define QUOLM_WIDE(s) u##s

// --- basic types (windef.h / basetsd.h); ULONG is 32 bits on Windows ---
using BYTE = std::uint8_t;
using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT8 = std::int8_t;
using INT16 = std::int16_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using INT = int;
using ULONG = std::uint32_t;
using ULONG64 = std::uint64_t;
using DWORD = std::uint32_t;
using BOOL = int;
using HRESULT = std::int32_t;
using HANDLE = void*;
using WCHAR = char16_t;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCOLESTR = const WCHAR*;
using PSECURITY_DESCRIPTOR = void*;
using NETIO_STATUS = DWORD;

// guiddef.h
struct GUID {
  // The first three fields are native integers and Data4 holds bytes in text order.
  // {00112233-4455-6677-8899-AABBCCDDEEFF} has Data1 0x00112233, stored on little-endian as 33 22
  // 11 00, so a byte dump does not read like the text.
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using CLSID = GUID;
using LPCLSID = GUID*;

// Comparing field by field keeps this usable in constant expressions, where memcmp is not allowed.
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// ifdef.h
union NET_LUID {
  // Value and Info view the same 64 bits. With low bits allocated first, IfType 6 and NetLuidIndex
  // 1 give 0x0006000001000000; compare adapters through Value to cover all three parts.
  ULONG64 Value;
  struct {
    ULONG64 Reserved : 24;
    ULONG64 NetLuidIndex : 24;
    ULONG64 IfType : 16;
  } Info;
};
using PNET_LUID = NET_LUID*;

// --- winerror.h ---
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_NOT_FOUND = 1168;
inline constexpr DWORD EPT_S_NOT_REGISTERED = 1753;  // the filtering engine's service is not running
// HRESULT is signed, so these constants are negative, while the Fwpm calls return an unsigned
// DWORD. Comparing with == still works because the constant converts back to the same 32 bits, but
// a "less than zero" test on a DWORD never fires, and a case label in a switch on a DWORD needs a
// cast.
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT FWP_E_CONDITION_NOT_FOUND = static_cast<HRESULT>(0x80320002u);
inline constexpr HRESULT FWP_E_FILTER_NOT_FOUND = static_cast<HRESULT>(0x80320003u);
inline constexpr HRESULT FWP_E_LAYER_NOT_FOUND = static_cast<HRESULT>(0x80320004u);
inline constexpr HRESULT FWP_E_PROVIDER_NOT_FOUND = static_cast<HRESULT>(0x80320005u);
inline constexpr HRESULT FWP_E_SUBLAYER_NOT_FOUND = static_cast<HRESULT>(0x80320007u);
inline constexpr HRESULT FWP_E_NOT_FOUND = static_cast<HRESULT>(0x80320008u);
inline constexpr HRESULT FWP_E_ALREADY_EXISTS = static_cast<HRESULT>(0x80320009u);
inline constexpr HRESULT FWP_E_IN_USE = static_cast<HRESULT>(0x8032000Au);
inline constexpr HRESULT FWP_E_TIMEOUT = static_cast<HRESULT>(0x80320012u);
inline constexpr HRESULT FWP_E_NULL_POINTER = static_cast<HRESULT>(0x8032001Cu);
inline constexpr HRESULT FWP_E_INVALID_ENUMERATOR = static_cast<HRESULT>(0x8032001Du);
inline constexpr HRESULT FWP_E_INVALID_FLAGS = static_cast<HRESULT>(0x8032001Eu);
inline constexpr HRESULT FWP_E_INVALID_NET_MASK = static_cast<HRESULT>(0x8032001Fu);
inline constexpr HRESULT FWP_E_INVALID_ACTION_TYPE = static_cast<HRESULT>(0x80320024u);
inline constexpr HRESULT FWP_E_INVALID_WEIGHT = static_cast<HRESULT>(0x80320025u);
inline constexpr HRESULT FWP_E_TYPE_MISMATCH = static_cast<HRESULT>(0x80320027u);
inline constexpr HRESULT FWP_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80320035u);

// rpcdce.h
inline constexpr UINT32 RPC_C_AUTHN_WINNT = 10;

// --- fwptypes.h ---
enum FWP_DATA_TYPE {
  // The tag selects the union member to read in the value records below. Signed, floating-point,
  // SID and range tags have no member there, so a reader can recognise such a value but not fetch
  // it.
  FWP_EMPTY = 0,
  FWP_UINT8 = 1,
  FWP_UINT16 = 2,
  FWP_UINT32 = 3,
  FWP_UINT64 = 4,
  FWP_INT8 = 5,
  FWP_INT16 = 6,
  FWP_INT32 = 7,
  FWP_INT64 = 8,
  FWP_FLOAT = 9,
  FWP_DOUBLE = 10,
  FWP_BYTE_ARRAY16_TYPE = 11,
  FWP_BYTE_BLOB_TYPE = 12,
  FWP_SID = 13,
  FWP_SECURITY_DESCRIPTOR_TYPE = 14,
  FWP_TOKEN_INFORMATION_TYPE = 15,
  FWP_TOKEN_ACCESS_INFORMATION_TYPE = 16,
  FWP_UNICODE_STRING_TYPE = 17,
  FWP_BYTE_ARRAY6_TYPE = 18,
  FWP_V4_ADDR_MASK = 0x100,
  FWP_V6_ADDR_MASK = 0x101,
  FWP_RANGE_TYPE = 0x102,
};

// The traffic's value stands on the left: FWP_MATCH_GREATER with 1024 matches port 1025 but not
// 1024.
enum FWP_MATCH_TYPE {
  FWP_MATCH_EQUAL = 0,
  FWP_MATCH_GREATER = 1,
  FWP_MATCH_LESS = 2,
  FWP_MATCH_GREATER_OR_EQUAL = 3,
  FWP_MATCH_LESS_OR_EQUAL = 4,
  FWP_MATCH_RANGE = 5,
};

using FWP_ACTION_TYPE = UINT32;
// The flag is part of the action value, making block 0x1001 and permit 0x1002. Compare with the
// full constants, not with 1 or 2.
inline constexpr FWP_ACTION_TYPE FWP_ACTION_FLAG_TERMINATING = 0x1000;
inline constexpr FWP_ACTION_TYPE FWP_ACTION_BLOCK = 0x1 | FWP_ACTION_FLAG_TERMINATING;
inline constexpr FWP_ACTION_TYPE FWP_ACTION_PERMIT = 0x2 | FWP_ACTION_FLAG_TERMINATING;

struct FWP_BYTE_ARRAY16 {
  UINT8 byteArray16[16];
};

// The length is in bytes and the data may contain zeros, so never treat it as a terminated string.
// The record only points at its data and frees nothing.
struct FWP_BYTE_BLOB {
  UINT32 size;
  UINT8* data;
};

struct FWP_V4_ADDR_AND_MASK {
  UINT32 addr;
  UINT32 mask;
};

// The address stays in network order, unlike the IPv4 record, and the prefix counts leading bits
// from 0 to 128.
struct FWP_V6_ADDR_AND_MASK {
  UINT8 addr[16];
  UINT8 prefixLength;
};

// Values up to 32 bits sit inline, but a 64-bit one is held by pointer. A FWP_UINT64 weight
// therefore needs a variable that is still alive when the filter is added.
struct FWP_VALUE0 {
  FWP_DATA_TYPE type;
  union {
    UINT8 uint8;
    UINT16 uint16;
    UINT32 uint32;
    UINT64* uint64;
    FWP_BYTE_ARRAY16* byteArray16;
    FWP_BYTE_BLOB* byteBlob;
    WCHAR* unicodeString;
  };
};

// Extends the plain value with the two address-and-mask pointers, which is why those tags belong
// in conditions and not in weights.
struct FWP_CONDITION_VALUE0 {
  FWP_DATA_TYPE type;
  union {
    UINT8 uint8;
    UINT16 uint16;
    UINT32 uint32;
    UINT64* uint64;
    FWP_BYTE_ARRAY16* byteArray16;
    FWP_BYTE_BLOB* byteBlob;
    WCHAR* unicodeString;
    FWP_V4_ADDR_AND_MASK* v4AddrMask;
    FWP_V6_ADDR_AND_MASK* v6AddrMask;
  };
};

// --- fwpmtypes.h ---
struct FWPM_DISPLAY_DATA0 {
  WCHAR* name;
  WCHAR* description;
};

// The union matters only to callout actions; plain block and permit are fully described by type.
struct FWPM_ACTION0 {
  FWP_ACTION_TYPE type;
  union {
    GUID filterType;
    GUID calloutKey;
  };
};

struct FWPM_FILTER_CONDITION0 {
  GUID fieldKey;
  FWP_MATCH_TYPE matchType;
  FWP_CONDITION_VALUE0 conditionValue;
};

// Start from a zeroed record so that unused pointers are null. A null providerKey means no
// provider, and zero conditions match all traffic at the layer. The engine assigns filterId and
// effectiveWeight, which are read from returned records.
struct FWPM_FILTER0 {
  GUID filterKey;
  FWPM_DISPLAY_DATA0 displayData;
  UINT32 flags;
  GUID* providerKey;
  FWP_BYTE_BLOB providerData;
  GUID layerKey;
  GUID subLayerKey;
  FWP_VALUE0 weight;
  UINT32 numFilterConditions;
  FWPM_FILTER_CONDITION0* filterCondition;
  FWPM_ACTION0 action;
  union {
    UINT64 rawContext;
    GUID providerContextKey;
  };
  GUID* reserved;
  UINT64 filterId;
  FWP_VALUE0 effectiveWeight;
};

struct FWPM_PROVIDER0 {
  GUID providerKey;
  FWPM_DISPLAY_DATA0 displayData;
  UINT32 flags;
  FWP_BYTE_BLOB providerData;
  WCHAR* serviceName;
};

// The flags here are 16 bits wide, against 32 in providers and filters, and weight ranks whole
// sublayers, separately from the weights of filters inside one.
struct FWPM_SUBLAYER0 {
  GUID subLayerKey;
  FWPM_DISPLAY_DATA0 displayData;
  UINT16 flags;
  GUID* providerKey;
  FWP_BYTE_BLOB providerData;
  UINT16 weight;
};

// Only ever passed as null by our callers.
struct FWPM_SESSION0;
// Incomplete types can be passed by pointer but not created or read here. A null template
// enumerates all filters.
struct FWPM_FILTER_ENUM_TEMPLATE0;
struct SEC_WINNT_AUTH_IDENTITY_W;

// The same layout as the 64-bit Windows records, so code and readers behave alike.
static_assert(sizeof(GUID) == 16);
// The 4-byte tag is followed by 4 bytes of padding so that the pointer union is 8-aligned: 4 + 4 +
// 8 = 16.
static_assert(sizeof(FWP_VALUE0) == 16 && sizeof(FWP_CONDITION_VALUE0) == 16);
static_assert(sizeof(FWPM_ACTION0) == 20);
static_assert(sizeof(FWPM_FILTER_CONDITION0) == 40 && offsetof(FWPM_FILTER_CONDITION0, conditionValue) == 24);
// Padding follows flags, numFilterConditions and action; the last ends at 128 + 20 = 148, so
// rawContext starts at 152.
static_assert(sizeof(FWPM_FILTER0) == 200);
static_assert(offsetof(FWPM_FILTER0, displayData) == 16 && offsetof(FWPM_FILTER0, flags) == 32);
static_assert(offsetof(FWPM_FILTER0, providerKey) == 40 && offsetof(FWPM_FILTER0, providerData) == 48);
static_assert(offsetof(FWPM_FILTER0, layerKey) == 64 && offsetof(FWPM_FILTER0, subLayerKey) == 80);
static_assert(offsetof(FWPM_FILTER0, weight) == 96 && offsetof(FWPM_FILTER0, numFilterConditions) == 112);
static_assert(offsetof(FWPM_FILTER0, filterCondition) == 120 && offsetof(FWPM_FILTER0, action) == 128);
static_assert(offsetof(FWPM_FILTER0, rawContext) == 152 && offsetof(FWPM_FILTER0, reserved) == 168);
static_assert(offsetof(FWPM_FILTER0, filterId) == 176 && offsetof(FWPM_FILTER0, effectiveWeight) == 184);
static_assert(sizeof(FWPM_PROVIDER0) == 64 && offsetof(FWPM_PROVIDER0, serviceName) == 56);
static_assert(sizeof(FWPM_SUBLAYER0) == 72 && offsetof(FWPM_SUBLAYER0, providerKey) == 40);
static_assert(offsetof(FWPM_SUBLAYER0, weight) == 64);
static_assert(sizeof(FWP_V6_ADDR_AND_MASK) == 17 && sizeof(FWP_BYTE_BLOB) == 16 && sizeof(NET_LUID) == 8);

// --- fwpmu.h: engine sessions ---
QUOLM_FWP_API DWORD FwpmEngineOpen0(const WCHAR* serverName, UINT32 authnService,
                                    SEC_WINNT_AUTH_IDENTITY_W* authIdentity,
                                    const FWPM_SESSION0* session, HANDLE* engineHandle);
// With a null session the objects added are not tied to the handle, so closing it leaves the
// filters in force until they are deleted.
QUOLM_FWP_API DWORD FwpmEngineClose0(HANDLE engineHandle);
// Takes the address of the caller's pointer and nulls it; a null pointer is accepted.
QUOLM_FWP_API void FwpmFreeMemory0(void** p);

// providers
QUOLM_FWP_API DWORD FwpmProviderAdd0(HANDLE engineHandle, const FWPM_PROVIDER0* provider,
                                     PSECURITY_DESCRIPTOR sd);
QUOLM_FWP_API DWORD FwpmProviderGetByKey0(HANDLE engineHandle, const GUID* key,
                                          FWPM_PROVIDER0** provider);
QUOLM_FWP_API DWORD FwpmProviderDeleteByKey0(HANDLE engineHandle, const GUID* key);

// sublayers
QUOLM_FWP_API DWORD FwpmSubLayerAdd0(HANDLE engineHandle, const FWPM_SUBLAYER0* subLayer,
                                     PSECURITY_DESCRIPTOR sd);
QUOLM_FWP_API DWORD FwpmSubLayerGetByKey0(HANDLE engineHandle, const GUID* key,
                                          FWPM_SUBLAYER0** subLayer);
// Filters that still refer to a sublayer keep it in use, so delete them first.
QUOLM_FWP_API DWORD FwpmSubLayerDeleteByKey0(HANDLE engineHandle, const GUID* key);

// filters
QUOLM_FWP_API DWORD FwpmFilterAdd0(HANDLE engineHandle, const FWPM_FILTER0* filter,
                                   PSECURITY_DESCRIPTOR sd, UINT64* id);
QUOLM_FWP_API DWORD FwpmFilterDeleteById0(HANDLE engineHandle, UINT64 id);
QUOLM_FWP_API DWORD FwpmFilterCreateEnumHandle0(HANDLE engineHandle,
                                                const FWPM_FILTER_ENUM_TEMPLATE0* enumTemplate,
                                                HANDLE* enumHandle);
// Returns the next batch; fewer entries than requested means the end. With 250 filters and batches
// of 100, the calls yield 100, 100 and 50. Free the entries array once per batch, not each record
// in it.
QUOLM_FWP_API DWORD FwpmFilterEnum0(HANDLE engineHandle, HANDLE enumHandle,
                                    UINT32 numEntriesRequested, FWPM_FILTER0*** entries,
                                    UINT32* numEntriesReturned);
// Destroy the enumeration before closing the engine handle it was created on.
QUOLM_FWP_API DWORD FwpmFilterDestroyEnumHandle0(HANDLE engineHandle, HANDLE enumHandle);

// application identifiers
QUOLM_FWP_API DWORD FwpmGetAppIdFromFileName0(const WCHAR* fileName, FWP_BYTE_BLOB** appId);

// --- netioapi.h: the adapter table ---
QUOLM_FWP_API NETIO_STATUS ConvertInterfaceGuidToLuid(const GUID* InterfaceGuid,
                                                      NET_LUID* InterfaceLuid);
QUOLM_FWP_API NETIO_STATUS ConvertInterfaceAliasToLuid(const WCHAR* InterfaceAlias,
                                                       NET_LUID* InterfaceLuid);

// --- combaseapi.h ---
QUOLM_FWP_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);

// --- ws2tcpip.h: returns 1 on success, 0 for text that is no address of the family, -1 for an
// unsupported family ---
QUOLM_FWP_API INT InetPtonW(INT Family, PCWSTR pszAddrString, void* pAddrBuf);
