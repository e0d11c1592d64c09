// KillSwitchDisable: every filter of our provider and of both sublayers, the sublayers, then the
// provider, in an order the engine accepts. Needs nothing installed; what is gone counts as
// removed, so calling it again finishes an interrupted removal.
#include "fencelib.hpp"
#include "kill_switch.hpp"

namespace quolm::fencelib {
namespace {

DWORD disable(HANDLE session) {
  if (const DWORD rc = DeleteFiltersOfProvider(session, KillSwitchProviderKey);
      rc != 0 && rc != kFilterNotFound) {
    return rc;
  }
  if (const DWORD rc = DeleteFiltersInSublayer(session, KillSwitchSublayerKey);
      rc != 0 && rc != kFilterNotFound) {
    return rc;
  }
  if (const DWORD rc = FwpmSubLayerDeleteByKey0(session, &KillSwitchSublayerKey);
      rc != 0 && rc != kSublayerNotFound) {
    return rc;
  }
  if (const DWORD rc = DeleteFiltersInSublayer(session, SecondSublayerKey);
      rc != 0 && rc != kFilterNotFound) {
    return rc;
  }
  if (const DWORD rc = FwpmSubLayerDeleteByKey0(session, &SecondSublayerKey);
      rc != 0 && rc != kSublayerNotFound) {
    return rc;
  }
  if (const DWORD rc = FwpmProviderDeleteByKey0(session, &KillSwitchProviderKey);
      rc != 0 && rc != kProviderNotFound) {
    return rc;
  }
  return KillSwitchOk;
}

}  // namespace
}  // namespace quolm::fencelib

using namespace quolm::fencelib;

extern "C" DWORD KillSwitchDisable() noexcept {
  const EngineSession session;
  if (session.open_failed()) return KillSwitchDisableEngineOpenFailed;
  if (session.null_handle()) return kInvalidHandle;
  return disable(session.handle());
}
