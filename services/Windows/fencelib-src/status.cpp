// KillSwitchStatus and KillSwitchVersion.
#include "fencelib.hpp"
#include "kill_switch.hpp"

using namespace quolm::fencelib;

extern "C" DWORD KillSwitchStatus() noexcept {
  const EngineSession session;
  if (session.open_failed()) return KillSwitchStatusEngineOpenFailed;
  if (session.null_handle()) return KillSwitchStatusNotInstalled;
  return IsProviderInstalled(session.handle()) ? KillSwitchOk : KillSwitchStatusNotInstalled;
}

// No session, no platform call: cannot fail.
extern "C" DWORD KillSwitchVersion() noexcept { return kVersion; }
