/*
 * Checks how the state of the firewall kill switch is read and passed on to the interface. The
 * query tests work on a simulated engine whose state lives in a folder: install adds filters,
 * query_kill_switch_filters gives its verdict, and expect_clean_engine looks for anything left
 * open. The refresh tests go through CommandHarness and compare the events sent and the answer.
 * The last of them lets another process change the same folder, so the state has to cross a
 * process boundary.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quolm/fwp/standin.hpp>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "src/ipc/windows_ipc/killswitch_watcher.hpp"
#include "tests/ipc/wireguard_ipc/support/command_harness.hpp"
#include "tests/platform/fwp/support/engine_folder.hpp"
#include "tests/support/fixture_process.hpp"

namespace quolm::windows_ipc {
namespace {

namespace standin = fwp::standin;
using testing::CommandHarness;
using testing::EventRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A filter has to carry this sublayer as well as the exact name to count. The other GUID below
// serves for filters that sit elsewhere.
constexpr GUID kSublayer = {0x2da9e726, 0x5fbf, 0x4494, {0x8b, 0x9c, 0x11, 0x13, 0x9b, 0x08, 0xd6, 0xa6}};
constexpr GUID kOtherSublayer = {0x0badf00d, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Only name and sublayer vary between cases; layer, action and weight type stay the same, even for
// the filter called a permit. No name (nullopt) is different from an empty one.
standin::Filter filter(std::optional<std::u16string> name, GUID sublayer) {
  standin::Filter f;
  f.name = std::move(name);
  f.sublayer = sublayer;
  f.layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  f.action = FWP_ACTION_BLOCK;
  f.weight.type = FWP_UINT8;
  return f;
}

void install(std::vector<standin::Filter> filters) {
  standin::update_state([&](standin::State& state) {
    for (auto& f : filters) {
      // The counter is part of the stored state, so a later install goes on with unused ids. The
      // key is built from the id, which makes it unique as well: id 5 gives a GUID that starts
      // with 5 and is zero after that.
      f.id = state.next_filter_id++;
      f.key = GUID{static_cast<std::uint32_t>(f.id), 0, 0, {}};
      state.filters.push_back(std::move(f));
    }
  });
}

// Every check must leave the engine as it found it: sessions closed, walks ended, memory freed.
void expect_clean_engine() {
  // Reads the state folder, so it must run while the test's EngineFolder still exists. Comparing
  // created with destroyed also suits a check that failed before its walk began, where both are 0.
  const auto state = standin::read_state();
  EXPECT_THAT(state.open_sessions, IsEmpty());
  EXPECT_EQ(state.counters.enums_created, state.counters.enums_destroyed);
  EXPECT_EQ(standin::outstanding_allocations(), 0u);
  EXPECT_EQ(standin::bad_frees(), 0u);
}

TEST(KillSwitchCheck, OnlyTheExactNameInTheLibrarySublayerCounts) {
  struct Case {
    const char* name;
    std::vector<standin::Filter> filters;
    KillSwitchCheck want;
  };
  std::u16string lone_surrogate = u"QuolmVPN NetBlock";
  // The "Q" becomes the first half of a surrogate pair, but a plain "u" follows, so the text is
  // not valid UTF-16. Such a name must count as a foreign one and not make the whole check fail.
  lone_surrogate[0] = 0xD800;
  // A match may stand behind others, so the walk has to pass a filter of another sublayer and one
  // with no name. Names are compared whole and by case: a trailing space is enough to make a
  // different name.
  const std::vector<Case> cases = {
      {"no filters", {}, KillSwitchCheck::NotArmed},
      {"the blocking filter", {filter(u"QuolmVPN NetBlock", kSublayer)}, KillSwitchCheck::Armed},
      {"found after foreign filters",
       {filter(u"a", kOtherSublayer), filter(std::nullopt, kSublayer), filter(u"QuolmVPN NetBlock", kSublayer)},
       KillSwitchCheck::Armed},
      {"right name, other sublayer", {filter(u"QuolmVPN NetBlock", kOtherSublayer)}, KillSwitchCheck::NotArmed},
      {"other case", {filter(u"quolmvpn netblock", kSublayer)}, KillSwitchCheck::NotArmed},
      {"longer name", {filter(u"QuolmVPN NetBlock ", kSublayer)}, KillSwitchCheck::NotArmed},
      {"prefix of the name", {filter(u"QuolmVPN Net", kSublayer)}, KillSwitchCheck::NotArmed},
      {"a permit filter of the sublayer", {filter(u"QuolmVPN Permit DNS", kSublayer)}, KillSwitchCheck::NotArmed},
      {"no name", {filter(std::nullopt, kSublayer)}, KillSwitchCheck::NotArmed},
      {"name that is not UTF-16", {filter(lone_surrogate, kSublayer)}, KillSwitchCheck::NotArmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps the filters of one case from being found in the next.
    fwp::testing::EngineFolder folder;
    install(c.filters);
    EXPECT_EQ(query_kill_switch_filters(), c.want);
    expect_clean_engine();
  }
}

TEST(KillSwitchCheck, EngineFailuresAreFailuresNotAnAnswer) {
  struct Case {
    const char* name;
    std::function<void()> arm;
  };
  const std::vector<Case> cases = {
      {"engine cannot be opened", [] { standin::arm_fault("FwpmEngineOpen0", 1, EPT_S_NOT_REGISTERED); }},
      {"engine opens with a null handle", [] { standin::arm_null_handle(); }},
      {"enumeration cannot start", [] { standin::arm_fault("FwpmFilterCreateEnumHandle0", 1, ERROR_NOT_ENOUGH_MEMORY); }},
      {"an enumeration step fails", [] { standin::arm_fault("FwpmFilterEnum0", 1, ERROR_NOT_ENOUGH_MEMORY); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fwp::testing::EngineFolder folder;
    // The blocking filter is in place for every fault, so a walk that broke off and was taken for
    // an empty list would wrongly say NotArmed.
    install({filter(u"QuolmVPN NetBlock", kSublayer)});
    c.arm();
    EXPECT_EQ(query_kill_switch_filters(), KillSwitchCheck::Failed);
    expect_clean_engine();
  }
  // No engine at all (its folder is gone).
  standin::set_state_folder("/nonexistent/quolm-fwp");
  EXPECT_EQ(query_kill_switch_filters(), KillSwitchCheck::Failed);
  standin::set_state_folder("");
}

TEST(RefreshKillSwitchStatus, SendsTheKnownStateAndAlwaysAnswersNull) {
  struct Case {
    const char* name;
    KillSwitchQuery query;
    std::vector<EventRecord> want;
  };
  // A failed check sends no event, since "false" would tell the interface that the kill switch is
  // off when nobody knows. A query that throws is handled in the same way, and the command still
  // succeeds with null.
  const std::vector<Case> cases = {
      {"armed", [] { return KillSwitchCheck::Armed; }, {{"kill-switch-status", "true"}}},
      {"not armed", [] { return KillSwitchCheck::NotArmed; }, {{"kill-switch-status", "false"}}},
      {"check failed", [] { return KillSwitchCheck::Failed; }, {}},
      {"blocking job failed", []() -> KillSwitchCheck { throw std::runtime_error("pool gone"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    const auto answer = h.call("refresh_kill_switch_status", nlohmann::json::object(),
                               [&](framework::Invoke i) { refresh_kill_switch_status(std::move(i), c.query); });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(h.events(), c.want);
    EXPECT_THAT(h.logs(), IsEmpty());
  }
}

// fencectl drives the firewall library in a process of its own, as the tunnel service would.
int fencectl(const std::string& engine_folder, std::vector<std::string> args) {
  ::setenv("QUOLM_TEST_FWP_DIR", engine_folder.c_str(), 1);
  // The program's path goes first, before its arguments. The child inherits the variable set above
  // and so works on the same engine folder as this process.
  args.insert(args.begin(), FENCECTL);
  return quolm::testing::run_to_end(args).exit_code;
}

TEST(RefreshKillSwitchStatus, FollowsTheLibraryArmedFromAnotherProcess) {
  fwp::testing::EngineFolder folder;
  const std::string app = folder.path() + "/QuolmVPN.exe";
  const std::string service = folder.path() + "/tunnel-service.exe";
  std::ofstream(app) << "app";
  std::ofstream(service) << "service";
  CommandHarness h;
  // Clearing first makes the returned list belong to this one refresh. With no query passed, the
  // command uses its default, which reads the simulated engine.
  const auto refresh = [&] {
    h.clear_events();
    const auto answer = h.call("refresh_kill_switch_status", nlohmann::json::object(),
                               [](framework::Invoke i) { refresh_kill_switch_status(std::move(i)); });
    EXPECT_EQ(answer.json, "null");
    return h.events();
  };

  EXPECT_THAT(refresh(), ElementsAre(EventRecord{"kill-switch-status", "false"}));  // library objects absent
  ASSERT_EQ(fencectl(folder.path(), {"KillSwitchActivate", app, service}), 0);
  EXPECT_THAT(refresh(), ElementsAre(EventRecord{"kill-switch-status", "true"}));
  ASSERT_EQ(fencectl(folder.path(), {"KillSwitchDisable"}), 0);
  EXPECT_THAT(refresh(), ElementsAre(EventRecord{"kill-switch-status", "false"}));
  expect_clean_engine();

  // Armed after the check for leftovers. The last known state was "false", and the refresh must
  // not repeat it when the engine cannot be opened.
  standin::arm_fault("FwpmEngineOpen0", 1, EPT_S_NOT_REGISTERED);
  EXPECT_THAT(refresh(), IsEmpty());
}

}  // namespace
}  // namespace quolm::windows_ipc
