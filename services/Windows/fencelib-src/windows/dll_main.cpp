// The entry point does nothing, so loading and unloading never change the kill switch and none
// of our code runs under the loader lock.
#include <quolm/fwp/fwp_shim.hpp>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
