#include "src/ipc/windows_ipc/killswitch_watcher.hpp"

#include <quolm/fwp/fwp_shim.hpp>

#include <cstdint>
#include <limits>
#include <optional>

#include "framework/app.hpp"
#include "src/ipc/wireguard_ipc/app_emit.hpp"
#include "src/utils/helpers.hpp"

namespace quolm::windows_ipc {

namespace {

constexpr GUID KillSwitchSublayerKey = {0x2da9e726, 0x5fbf, 0x4494, {0x8b, 0x9c, 0x11, 0x13, 0x9b, 0x08, 0xd6, 0xa6}};
constexpr const WCHAR* kFilterName = QUOLM_WIDE("QuolmVPN NetBlock");

// Exact comparison of UTF-16 units: equal units mean equal text (the target is valid UTF-16, so a
// name that matches it is too), and differing units can never convert to the same text.
bool is_block_filter_name(const WCHAR* name) {
  const WCHAR* want = kFilterName;
  for (; *want != 0; ++want, ++name) {
    if (*name != *want) return false;
  }
  return *name == 0;
}

bool is_block_filter(const FWPM_FILTER0* filter) {
  return filter && filter->subLayerKey == KillSwitchSublayerKey && filter->displayData.name &&
         is_block_filter_name(filter->displayData.name);
}

// Walks the enumeration batch by batch; stops at the first match.
KillSwitchCheck walk(HANDLE engine, HANDLE enumeration) {
  for (;;) {
    FWPM_FILTER0** entries = nullptr;
    UINT32 count = 0;
    // All at once: the largest count the call accepts.
    if (FwpmFilterEnum0(engine, enumeration, std::numeric_limits<UINT32>::max(), &entries, &count) != 0) {
      return KillSwitchCheck::Failed;  // an unreadable walk tells nothing about the filters
    }
    if (count == 0 || !entries) {
      if (entries) FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
      return KillSwitchCheck::NotArmed;
    }
    bool found = false;
    for (UINT32 i = 0; i < count && !found; ++i) found = is_block_filter(entries[i]);
    FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
    if (found) return KillSwitchCheck::Armed;
  }
}

asio::awaitable<void> refresh_kill_switch_status_task(framework::Invoke invoke, KillSwitchQuery query) {
  std::optional<KillSwitchCheck> check;
  try {
    check = co_await utils::run_blocking_job(invoke.app->runtime(), std::move(query));
  } catch (const std::exception&) {
    // The blocking job failed: nothing is known, so nothing is reported.
  }
  if (check && *check != KillSwitchCheck::Failed) {
    wireguard_ipc::emit_flag(*invoke.app, wireguard_ipc::kKillSwitchStatusEvent, *check == KillSwitchCheck::Armed);
  }
  invoke.resolver.resolve(nullptr);
}

}  // namespace

KillSwitchCheck query_kill_switch_filters() {
  HANDLE engine = nullptr;
  if (FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &engine) != 0 || !engine) {
    return KillSwitchCheck::Failed;
  }
  HANDLE enumeration = nullptr;
  if (FwpmFilterCreateEnumHandle0(engine, nullptr, &enumeration) != 0) {
    FwpmEngineClose0(engine);
    return KillSwitchCheck::Failed;
  }
  const KillSwitchCheck answer = walk(engine, enumeration);
  FwpmFilterDestroyEnumHandle0(engine, enumeration);
  FwpmEngineClose0(engine);
  return answer;
}

void refresh_kill_switch_status(framework::Invoke invoke, KillSwitchQuery query) {
  auto& runtime = invoke.app->runtime();
  runtime.co_spawn("refresh_kill_switch_status", refresh_kill_switch_status_task(std::move(invoke), std::move(query)));
}

}  // namespace quolm::windows_ipc
