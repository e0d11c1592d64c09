// KillSwitchDisable: every filter of our provider and of both sublayers, the sublayers, then the
// provider, in an order the engine accepts. Needs nothing installed; what is gone counts as
// removed, so calling it again finishes an interrupted removal.
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "services/Windows/fencelib-src/kill_switch.hpp"

namespace quolm::fencelib {
namespace {

DWORD disable(HANDLE session) {
  if (const DWORD rc = DeleteFiltersOfProvider(session, KillSwitchProviderKey);
      !ok_or(rc, kFilterNotFound)) {
    return rc;
  }
  if (const DWORD rc = DeleteFiltersInSublayer(session, KillSwitchSublayerKey);
      !ok_or(rc, kFilterNotFound)) {
    return rc;
  }
  if (const DWORD rc = FwpmSubLayerDeleteByKey0(session, &KillSwitchSublayerKey);
      !ok_or(rc, kSublayerNotFound)) {
    return rc;
  }
  if (const DWORD rc = DeleteFiltersInSublayer(session, SecondSublayerKey);
      !ok_or(rc, kFilterNotFound)) {
    return rc;
  }
  if (const DWORD rc = FwpmSubLayerDeleteByKey0(session, &SecondSublayerKey);
      !ok_or(rc, kSublayerNotFound)) {
    return rc;
  }
  if (const DWORD rc = FwpmProviderDeleteByKey0(session, &KillSwitchProviderKey);
      !ok_or(rc, kProviderNotFound)) {
    return rc;
  }
  return KillSwitchOk;
}

}  // namespace
}  // namespace quolm::fencelib

using namespace quolm::fencelib;

extern "C" DWORD KillSwitchDisable() noexcept {
  return in_session(KillSwitchDisableEngineOpenFailed, ERROR_INVALID_HANDLE, disable);
}
