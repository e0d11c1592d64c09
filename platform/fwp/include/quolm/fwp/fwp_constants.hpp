// Filtering-platform constants that mingw-w64's headers do not define (and so neither does our
// look-alike). Each mirrors the documented value from fwpmu.h / fwpmtypes.h of the Windows SDK;
// tests/platform/fwp pins every one of them.
#pragma once

// fwpmu.h: ALE authorization layers.
// {C38D57D1-05A7-4C33-904F-7FBCEEE60E82}
inline constexpr GUID FWPM_LAYER_ALE_AUTH_CONNECT_V4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
// {4A72393B-319F-44BC-84C3-BA54DCB3B6B4}
inline constexpr GUID FWPM_LAYER_ALE_AUTH_CONNECT_V6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
// {E1CD9FE7-F4B5-4273-96C0-592E487B8650}
inline constexpr GUID FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4 = {
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
// {A3B42C97-9F04-4672-B87E-CEE9C483257F}
inline constexpr GUID FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6 = {
    0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};

// fwpmu.h: filter condition fields.
// {D78E1E87-8644-4EA5-9437-D809ECEFC971}
inline constexpr GUID FWPM_CONDITION_ALE_APP_ID = {
    0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
// {B235AE9A-1D64-49B8-A44C-5FF3D9095045}
inline constexpr GUID FWPM_CONDITION_IP_REMOTE_ADDRESS = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
// {3971EF2B-623E-4F9A-8CB1-6E79B806B9A7}
inline constexpr GUID FWPM_CONDITION_IP_PROTOCOL = {
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
// {0C1BA1AF-5765-453F-AF22-A8F791AC775B}
inline constexpr GUID FWPM_CONDITION_IP_LOCAL_PORT = {
    0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
// {C35A604D-D22B-4E1A-91B4-68F674EE674B}
inline constexpr GUID FWPM_CONDITION_IP_REMOTE_PORT = {
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
// {4CD62A49-59C3-4969-B7F3-BDA5D32890A4}
inline constexpr GUID FWPM_CONDITION_IP_LOCAL_INTERFACE = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};

// fwpmtypes.h: object flags (macros in the SDK).
inline constexpr UINT32 FWPM_PROVIDER_FLAG_PERSISTENT = 0x00000001;
inline constexpr UINT16 FWPM_SUBLAYER_FLAG_PERSISTENT = 0x0001;
inline constexpr UINT32 FWPM_FILTER_FLAG_PERSISTENT = 0x00000001;
inline constexpr UINT32 FWPM_FILTER_FLAG_BOOTTIME = 0x00000002;
