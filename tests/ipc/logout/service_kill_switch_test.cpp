/*
 * Drives the kill-switch links of the sign-out against a signed fake service over a real socket. A
 * test scripts the service's reply, makes a factory on the fixture's executor and hands it to
 * attempt, which opens one link and runs one disable request to its end. The requests the service
 * recorded and the lines the pipe check logged then tell how many connections were made.
 */
#include "src/ipc/logout/service_kill_switch.hpp"

#include <gtest/gtest.h>

#include "tests/ipc/signed_service.hpp"

namespace quolm::ipc::logout {
namespace {

constexpr const char* kAuthTarget = "quolm_desktop_app_lib::ipc::windows_ipc::server_auth";

// The sign-out's own links against a signed fake service behind the real connector and check.
class ServiceKillSwitch : public testing::SignedServiceTest {
 protected:
  void start_signed_service(const nlohmann::json& script) {
    const auto binary = copy_service("svc");
    kit.sign(binary);
    start_service(binary, script);
  }

  Result<bool> attempt(const KillSwitchLinkFactory& factory) {
    auto link = factory();
    EXPECT_TRUE(link);
    // EXPECT_TRUE records a failure but does not leave the function, so an empty link must return
    // here before it is dereferenced.
    if (!link) return fail("no link");
    return rt.run((*link)->disable_kill_switch());
  }
};

TEST_F(ServiceKillSwitch, EachAttemptOpensAndChecksItsOwnPipe) {
  start_signed_service({{"setKillSwitch", {{"reply", {{"status", true}}}}}});
  const auto factory = service_kill_switch_factory(rt.executor());
  auto first = attempt(factory);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);  // the service still reports the kill switch armed
  ASSERT_TRUE(attempt(factory));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"setKillSwitch {}", "setKillSwitch {}"}));  // enabled=false
  // One accepted connection logs three lines, so a link reused by the second attempt would leave 3
  // here instead of 6.
  EXPECT_EQ(capture.messages(kAuthTarget).size(), 6u);  // two connections, two checks
}

TEST_F(ServiceKillSwitch, ServiceFailureIsTheStatusMessage) {
  start_signed_service({{"setKillSwitch", {{"code", 13}, {"message", "firewall busy"}}}});
  auto result = attempt(service_kill_switch_factory(rt.executor()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "firewall busy");
}

TEST_F(ServiceKillSwitch, MissingServiceFailsTheAttemptWithTheTransportText) {
  auto result = attempt(service_kill_switch_factory(rt.executor()));
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
}  // namespace quolm::ipc::logout
