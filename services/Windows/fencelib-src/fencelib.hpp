// The library's nine exports: plain C names, one 32-bit result each (KillSwitchVersion: 2).
// Wide strings are NUL-terminated UTF-16, only read during the call.
#pragma once

#include <quolm/fwp/fwp_shim.hpp>

extern "C" {
DWORD KillSwitchActivate(LPCWSTR appPath, LPCWSTR servicePath) noexcept;
DWORD KillSwitchDisable() noexcept;
DWORD KillSwitchPermitAdapter(LPCWSTR family, LPCWSTR endpointIp) noexcept;
DWORD KillSwitchPermitDns(LPCWSTR family, LPCWSTR dnsIp) noexcept;
DWORD KillSwitchPermitInterface(UINT64 interfaceLuid) noexcept;
DWORD KillSwitchPermitLan() noexcept;
DWORD KillSwitchRemoveLan() noexcept;
DWORD KillSwitchStatus() noexcept;
DWORD KillSwitchVersion() noexcept;
}
