#include <windows.h>

#include <string>

#include "platform/thread/thread_name.hpp"

namespace quolm::platform {

namespace {
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
}

std::string visible_thread_name(std::string_view name) { return std::string(name); }

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on: look it up rather than import it.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  // Through void(*)(): the one cast between function types that the compiler does not flag.
  auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
  if (!set) return;
  const std::wstring wide(name.begin(), name.end());  // thread names are ASCII
  (void)set(GetCurrentThread(), wide.c_str());
}

}  // namespace quolm::platform
