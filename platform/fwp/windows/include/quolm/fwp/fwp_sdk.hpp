// Filtering-platform declarations on Windows: the real SDK headers as mingw-w64 installs them.
// What those headers lack is defined in fwp_constants.hpp.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <fwpmu.h>
#include <iphlpapi.h>
#include <combaseapi.h>

// Wide literals: UTF-16 on both platforms (u"" elsewhere).
#define QUOLM_WIDE(s) L##s
