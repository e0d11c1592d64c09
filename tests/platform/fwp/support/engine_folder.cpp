/*
 * Gives the engine tests their shared setup: a private state folder, a session tied to a scope,
 * and short ways to add objects and count filters. An EngineFolder has to exist before a
 * TestSession opens, because the session uses whichever folder the process points at. The add
 * functions then take that session's handle and return the engine's code unchanged, so tests can
 * expect failures as well as success.
 */
#include "tests/platform/fwp/support/engine_folder.hpp"

#include <stdexcept>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quolm::fwp::testing {

EngineFolder::EngineFolder() {
  // path_ is already filled in here, because it is declared after dir_ and initialised from it.
  standin::set_state_folder(path_);
  standin::set_durable_writes(false);  // thrown away after the test
}

// The body runs before the members are destroyed, so the engine is pointed elsewhere before dir_
// goes. Durable writes are switched on, whatever the setting was earlier.
EngineFolder::~EngineFolder() {
  standin::set_state_folder("");
  standin::set_durable_writes(true);
}

TestSession::TestSession() {
  if (FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &handle_) != 0) {
    // A constructor that throws never has its destructor run, so no close is tried on a failed
    // open.
    throw std::runtime_error("engine open failed");
  }
}

TestSession::~TestSession() { FwpmEngineClose0(handle_); }

DWORD add_provider(HANDLE engine, const GUID& key, const char16_t* name) {
  FWPM_PROVIDER0 provider{};
  provider.providerKey = key;
  provider.displayData.name = const_cast<WCHAR*>(name);
  return FwpmProviderAdd0(engine, &provider, nullptr);
}

DWORD add_sublayer(HANDLE engine, const GUID& key, const GUID* provider) {
  FWPM_SUBLAYER0 sublayer{};
  sublayer.subLayerKey = key;
  sublayer.displayData.name = const_cast<WCHAR*>(u"test sublayer");
  sublayer.providerKey = const_cast<GUID*>(provider);
  return FwpmSubLayerAdd0(engine, &sublayer, nullptr);
}

DWORD add_filter(HANDLE engine, const FilterSpec& spec, UINT64* id) {
  // Both address values live at function scope because the condition stores a pointer to one of
  // them, which must stay valid until FwpmFilterAdd0 returns.
  FWP_V4_ADDR_AND_MASK any{};
  FWPM_FILTER_CONDITION0 condition{};
  condition.fieldKey = FWPM_CONDITION_IP_REMOTE_ADDRESS;
  condition.matchType = FWP_MATCH_EQUAL;
  FWP_V6_ADDR_AND_MASK any6{};
  // The condition's address type has to suit the layer; a layer other than these two gets the IPv6
  // form.
  const bool v4 = spec.layer == FWPM_LAYER_ALE_AUTH_CONNECT_V4 ||
                  spec.layer == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
  if (v4) {
    condition.conditionValue.type = FWP_V4_ADDR_MASK;
    condition.conditionValue.v4AddrMask = &any;
  } else {
    condition.conditionValue.type = FWP_V6_ADDR_MASK;
    condition.conditionValue.v6AddrMask = &any6;
  }
  // Fields not set below stay zero, including the flags, so the filter is not marked persistent.
  FWPM_FILTER0 filter{};
  filter.filterKey = spec.key;
  filter.displayData.name = const_cast<WCHAR*>(spec.name);
  filter.providerKey = const_cast<GUID*>(spec.provider);
  filter.layerKey = spec.layer;
  filter.subLayerKey = spec.sublayer;
  filter.weight.type = FWP_UINT8;
  filter.weight.uint8 = spec.weight;
  filter.numFilterConditions = 1;
  filter.filterCondition = &condition;
  filter.action.type = spec.action;
  return FwpmFilterAdd0(engine, &filter, nullptr, id);
}

bool run_in_children(int count, int (*body)()) {
  std::vector<pid_t> children;
  for (int c = 0; c < count; ++c) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    // An exit status keeps only the low eight bits, so 256 failures returned directly would read
    // as 0; hence the mapping to 0 or 1.
    if (pid == 0) ::_exit(body() == 0 ? 0 : 1);
    children.push_back(pid);
  }
  bool all = true;
  for (pid_t pid : children) {
    int status = 0;
    // `all` comes last so that waitpid still runs for the remaining children after one has failed.
    all = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all;
  }
  return all;
}

std::size_t count_named(const standin::State& state, const std::u16string& name) {
  std::size_t n = 0;
  // The name is optional and is tested before it is dereferenced; the resulting bool adds 0 or 1.
  for (const auto& f : state.filters) n += f.name && *f.name == name;
  return n;
}

std::size_t count_named(const standin::State& state, const std::u16string& name,
                        const GUID& sublayer) {
  std::size_t n = 0;
  for (const auto& f : state.filters) n += f.sublayer == sublayer && f.name && *f.name == name;
  return n;
}

}  // namespace quolm::fwp::testing
