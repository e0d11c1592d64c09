/*
 * Checks the exact event names and JSON text that the emit helpers hand to the application, and
 * which failures they log when delivery is refused. Each test builds its own harness and emits
 * through its app. It then compares the recorded events or the captured log records, in order and
 * in full.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/ipc/wireguard_ipc/support/command_harness.hpp"
#include "src/ipc/wireguard_ipc/app_emit.hpp"

namespace quolm::wireguard_ipc {
namespace {

using testing::CommandHarness;
using testing::EventRecord;

TEST(AppEmit, PayloadsCarryTheirMembersInOrder) {
  CommandHarness h;
  emit_wireguard_info(h.app(), true);
  emit_wireguard_error(h.app(), "set_wireguard_status", "pipe \"gone\"");
  emit_flag(h.app(), kServiceReachableEvent, false);
  EXPECT_THAT(h.events(), ::testing::ElementsAre(
                              EventRecord{"wireguard-info", R"({"status":true})"},
                              EventRecord{"wireguard-error", R"({"command":"set_wireguard_status","message":"pipe \"gone\""})"},
                              EventRecord{"service-reachable", "false"}));
  EXPECT_TRUE(h.logs().empty());
}

TEST(AppEmit, RefusedEventsAreLoggedOnlyForInfoAndError) {
  CommandHarness h;
  h.refuse_events("web view closed");
  emit_wireguard_info(h.app(), false);
  emit_wireguard_error(h.app(), "set_wireguard_configuration", "x");
  // Neither flag emission adds to the list below: the two expected records are the whole log, so
  // one extra line for a refused flag would fail the test.
  emit_flag(h.app(), kKillSwitchStatusEvent, true);
  emit_flag(h.app(), kTunnelStatusEvent, true);
  EXPECT_THAT(h.logs(), ::testing::ElementsAre(
                            testing::LogRecord{log::Level::kError, std::string(kEmitTarget), "Emit Wireguard web view closed"},
                            testing::LogRecord{log::Level::kError, std::string(kEmitTarget),
                                               "Emit Wireguard error web view closed"}));
}

}  // namespace
}  // namespace quolm::wireguard_ipc
