#include "src/ipc/logout/service_kill_switch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../proto/client_support.hpp"
#include "../log_capture.hpp"

namespace quolm::ipc::logout {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAuthTarget = "quolm_desktop_app_lib::ipc::windows_ipc::server_auth";

// The sign-out's own links against a signed fake service behind the real connector and check.
class ServiceKillSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "registry");
    ::setenv("QUOLM_TEST_SERVICE_SOCKET", socket().c_str(), 1);
    ::setenv("QUOLM_TEST_SERVICE_REGISTRY", (dir / "registry").c_str(), 1);
    ::setenv("QUOLM_TEST_TRUST_ANCHOR", kit.ca_pem().c_str(), 1);
    ::setenv("QUOLM_TEST_SERVICE_SIGNER", "Halvorn Ltd.", 1);
    ::setenv("QUOLM_TEST_SERVICE_THUMBPRINT", kit.thumbprint().c_str(), 1);
    log::set_sink(capture, log::Level::kInfo);
  }
  void TearDown() override { log::reset_sink(); }

  std::string socket() const { return (dir / "service.sock").string(); }

  void start_signed_service(const nlohmann::json& script) {
    const fs::path binary = dir / "svc";
    fs::copy_file(testing::fixture_binary("fake_tunnel_service"), binary, fs::copy_options::overwrite_existing);
    kit.sign(binary);
    std::ofstream(dir / "script.json") << script.dump();
    service.start({binary.string(), "--socket", socket(), "--script", (dir / "script.json").string(), "--registry",
                   (dir / "registry").string(), "--record", (dir / "record.txt").string()});
  }

  std::vector<std::string> recorded() const {
    std::ifstream in(dir / "record.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  Result<bool> attempt(const KillSwitchLinkFactory& factory) {
    auto link = factory();
    EXPECT_TRUE(link);
    if (!link) return fail("no link");
    return rt.run((*link)->disable_kill_switch());
  }

  testing::TempDir dir;
  testing::SigningKit kit{dir.path(), "Halvorn Ltd. Code Signing"};
  std::shared_ptr<testing::LogCapture> capture = std::make_shared<testing::LogCapture>();
  testing::FixtureProcess service;
  testing::Runtime rt;
};

TEST_F(ServiceKillSwitch, EachAttemptOpensAndChecksItsOwnPipe) {
  start_signed_service({{"setKillSwitch", {{"reply", {{"status", true}}}}}});
  const auto factory = service_kill_switch_factory(rt.executor());
  auto first = attempt(factory);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);  // the service still reports the kill switch armed
  ASSERT_TRUE(attempt(factory));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"setKillSwitch {}", "setKillSwitch {}"}));  // enabled=false
  EXPECT_EQ(capture->messages(kAuthTarget).size(), 6u);  // two connections, two checks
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
