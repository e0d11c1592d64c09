// KillSwitchStatus and KillSwitchVersion.
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "services/Windows/fencelib-src/kill_switch.hpp"

using namespace quolm::fencelib;

// Looks up the provider and nothing else, so KillSwitchOk does not tell whether any filter or
// sublayer exists. Failures use status codes of their own, apart from those of the permit calls.
extern "C" DWORD KillSwitchStatus() noexcept {
  return in_session(KillSwitchStatusEngineOpenFailed, KillSwitchStatusNotInstalled,
                    [](HANDLE session) {
                      return IsProviderInstalled(session) ? KillSwitchOk
                                                          : KillSwitchStatusNotInstalled;
                    });
}

// No session, no platform call: cannot fail.
extern "C" DWORD KillSwitchVersion() noexcept { return kVersion; }
