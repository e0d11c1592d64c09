/*
 * Checks how a client makes sure who serves the pipe before it sends a request. Two tests cover
 * the text helpers; the others put a copy of the fake service, or an impostor, on the fixture's
 * socket and send getStatus through the real connector. The check brings together the pipe's
 * process id, the JSON registry entry, the binary's signature and the signer settings in the
 * environment. Tests spoil one of these at a time and compare the refusal, which comes back as the
 * error of the call.
 */
#include "src/ipc/windows_ipc/server_auth.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "proto/wireguard_client.hpp"
#include "src/ipc/connector.hpp"
#include "tests/ipc/signed_service.hpp"
#include "tests/proto/client_support.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_capture.hpp"

namespace quolm::ipc {
namespace {

namespace fs = std::filesystem;
using testing::FixtureProcess;
using testing::LogCapture;
using testing::Runtime;
using testing::SigningKit;
using testing::TempDir;

constexpr const char* kAuthTarget = "quolm_desktop_app_lib::ipc::windows_ipc::server_auth";
constexpr const char* kConnectorTarget = "quolm_desktop_app_lib::ipc::connector";
const std::string kDash = "\u2014";

TEST(ServerAuthText, ThumbprintHexAndMatch) {
  // The values show the padding and the case: 0x0A must give "0A", not "A", and 0x3c must give
  // "3C".
  const std::uint8_t bytes[] = {0x00, 0x0A, 0xFF, 0x3c};
  EXPECT_EQ(thumbprint_hex(bytes), "000AFF3C");
  EXPECT_EQ(thumbprint_hex({}), "");
  const std::string upper = "3F2A9C41D07B6E5528C1A4F09E7D3B62C58A1F04";
  const std::string lower = "3f2a9c41d07b6e5528c1a4f09e7d3b62c58a1f04";
  EXPECT_TRUE(thumbprint_matches(upper, lower));
  // Dropping the first digit leaves 39 of 40, so a matching tail is not enough. The next line has
  // the full length and differs in its first digit alone.
  EXPECT_FALSE(thumbprint_matches(upper.substr(1), lower));
  EXPECT_FALSE(thumbprint_matches("4F2A9C41D07B6E5528C1A4F09E7D3B62C58A1F04", upper));
}

TEST(ServerAuthText, BinaryPathExtraction) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A quoted path keeps its spaces and ends at the closing quote; an unquoted one ends at the
  // first space, so C:\Program Files\Q\svc.exe gives C:\Program. A quote that is never closed
  // counts as an ordinary character and stays in the result. Trimming also covers the no-break
  // space (C2 A0) and the ideographic space (E3 80 80), not just ASCII blanks.
  const Case cases[] = {
      {R"("C:\Program Files\Q\svc.exe" --service)", R"(C:\Program Files\Q\svc.exe)"},
      {R"(C:\Program Files\Q\svc.exe)", R"(C:\Program)"},
      {"  \t/usr/lib/q/svc  \n", "/usr/lib/q/svc"},
      {"\xC2\xA0/svc\xE3\x80\x80", "/svc"},
      {R"("/opt/q svc)", R"("/opt/q)"},
      {"", ""},
      {"\"\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(extract_binary_path(c.in), c.want);
  }
}

class ServiceCheck : public testing::SignedServiceTest {
 protected:
  // Replaces the whole entry. A started service has an entry of its own under this name, so tests
  // that need a different one for it call this after start_service. The temporary stream closes at
  // the end of the statement, so the file is complete on return.
  void register_service(const std::string& state, long pid, const std::string& binary) {
    std::ofstream(dir / "registry" / "QuolmVPNService.json")
        << nlohmann::json{{"state", state}, {"pid", pid}, {"binary_path", binary}}.dump();
  }

  // One call through a channel with the real connector.
  proto::CallResult<proto::Response> call() {
    // A new client and channel for each call means a new connection, so the check runs again. A
    // client that was kept could answer over a pipe that had passed before the test changed
    // something.
    proto::WireguardClient client(proto::Channel(rt.executor(), {}, service_pipe_connector()));
    return rt.run(client.getStatus({}));
  }

  // The caller sees the reason of the check behind this prefix, while the connector's log puts a
  // different one before the same reason.
  std::string refused(const std::string& text) { return "untrusted pipe server: " + text; }
};

TEST_F(ServiceCheck, GenuineSignedServiceIsAccepted) {
  const auto binary = copy_service("svc");
  kit.sign(binary);
  start_service(binary);
  auto reply = call();
  ASSERT_TRUE(reply) << reply.error().to_string();
  const auto lines = capture.messages(kAuthTarget);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "server_auth: pipe pid=" + std::to_string(service.pid()) +
                          ", SCM QuolmVPNService pid=" + std::to_string(service.pid()));
  EXPECT_EQ(lines[1], "server_auth: QuolmVPNService binary path = " + binary.string());
  EXPECT_EQ(lines[2], "server_auth: service signer subject='Halvorn Ltd. Code Signing' thumbprint=" + kit.thumbprint());
  // The connector logs a refusal under its own target, so an accepted pipe must leave that target
  // silent.
  EXPECT_TRUE(capture.messages(kConnectorTarget).empty());
}

TEST_F(ServiceCheck, EveryNewConnectionRunsTheCheck) {
  const auto binary = copy_service("svc");
  kit.sign(binary);
  start_service(binary);
  // This client is kept for the whole test, unlike the one in call(), so that reuse of a
  // connection shows in the line count.
  proto::WireguardClient client(proto::Channel(rt.executor(), {}, service_pipe_connector()));
  ASSERT_TRUE(rt.run(client.getStatus({})));
  ASSERT_TRUE(rt.run(client.getStatus({})));
  EXPECT_EQ(capture.messages(kAuthTarget).size(), 3u);  // one connection, one check
  service.kill();
  start_service(binary);
  // The old connection died with the service, and the client may find that out only by failing
  // this call. The second call then gets the new connection. Either way one more check has run,
  // which makes 3 + 3 = 6 lines.
  if (!rt.run(client.getStatus({}))) {
    ASSERT_TRUE(rt.run(client.getStatus({})));
  }
  EXPECT_EQ(capture.messages(kAuthTarget).size(), 6u);
}

TEST_F(ServiceCheck, ImpersonatorGetsNoBytes) {
  const auto record = dir / "received.txt";
  FixtureProcess impostor;
  impostor.start({testing::fixture_binary("impersonator").string(), "--socket", socket(), "--record", record.string()});
  const auto genuine = copy_service("svc");
  kit.sign(genuine);
  // The test's own process id is that of a live process that does not serve the pipe. The
  // registered binary is properly signed, so the id is the one thing that gives the impostor away.
  const long other_pid = static_cast<long>(::getpid());
  register_service("running", other_pid, genuine.string());

  auto reply = call();
  ASSERT_FALSE(reply);
  const std::string text = "pipe server pid=" + std::to_string(impostor.pid()) +
                           " does not match SCM service QuolmVPNService pid=" + std::to_string(other_pid) + " " +
                           kDash + " refusing (possible impersonation)";
  EXPECT_EQ(reply.error().code, proto::Code::kUnavailable);
  EXPECT_EQ(reply.error().message, refused(text));
  const auto records = capture.records();
  const auto it = std::find_if(records.begin(), records.end(), [](auto& r) { return r.target == kConnectorTarget; });
  ASSERT_NE(it, records.end());
  EXPECT_EQ(it->level, log::Level::kError);
  EXPECT_EQ(it->message, "pipe server auth failed: " + text);

  // The impostor sees the connection close having received nothing.
  std::string got;
  (void)testing::eventually([&] {
    // The file may be missing or still empty at first; got then stays empty and the wait goes on.
    // If the wait runs out, the comparison below fails, which is why its result can be dropped.
    std::ifstream in(record);
    std::getline(in, got);
    return !got.empty();
  });
  EXPECT_EQ(got, "0");
}

TEST_F(ServiceCheck, RefusalTexts) {
  fs::create_directories(dir / "stranger");
  // Same name, but a CA that is not our trust anchor.
  SigningKit stranger_ca(dir / "stranger", "Halvorn Ltd. Code Signing");

  struct Case {
    std::string name;
    // Runs inside the loop, just before the service starts. The expected text is a function too,
    // because it names the path that this step returns.
    std::function<fs::path()> prepare;  // returns the binary to run
    std::function<std::string(const fs::path&)> want;
  };
  const std::vector<Case> cases = {
      {"unsigned", [&] { return copy_service("unsigned"); },
       [&](const fs::path& p) {
         return "WinVerifyTrust failed (0x800B0100) for " + p.string() + " " + kDash + " not validly signed/trusted";
       }},
      {"tampered",
       [&] {
         auto p = copy_service("tampered");
         kit.sign(p);
         // One byte added after signing leaves the signature in place but no longer fitting the
         // content, which has a code of its own, apart from that of a file with no signature.
         std::ofstream(p, std::ios::app) << 'x';
         return p;
       },
       [&](const fs::path& p) {
         return "WinVerifyTrust failed (0x80096010) for " + p.string() + " " + kDash + " not validly signed/trusted";
       }},
      {"untrusted signer",
       [&] {
         auto p = copy_service("stranger");
         stranger_ca.sign(p);
         return p;
       },
       [&](const fs::path& p) {
         return "WinVerifyTrust failed (0x800B0109) for " + p.string() + " " + kDash + " not validly signed/trusted";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto binary = c.prepare();
    start_service(binary);
    auto reply = call();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, refused(c.want(binary)));
    // The cases share one socket path and one process object, so this service has to end before
    // the next one starts.
    service.stop();
  }
}

TEST_F(ServiceCheck, WrongSignerOrThumbprintIsRefused) {
  const auto binary = copy_service("svc");
  kit.sign(binary);
  start_service(binary);
  const std::string subject = "Halvorn Ltd. Code Signing";

  ::setenv("QUOLM_TEST_SERVICE_THUMBPRINT", "0000000000000000000000000000000000000000", 1);
  // The setting changed after the service had started, yet it takes effect on this call. The
  // refusal reports both comparisons, so the signer still reads true while the thumbprint reads
  // false.
  auto reply = call();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message,
            refused("service signature mismatch: subject='" + subject + "' (need 'Halvorn Ltd.': true), thumbprint=" +
                    kit.thumbprint() + " (need 0000000000000000000000000000000000000000: false) " + kDash +
                    " refusing"));

  // Lower case in the setting still matches; a signer name not in the subject does not.
  std::string lower = kit.thumbprint();
  // The cast back to char is needed because std::tolower returns an int.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
  ::setenv("QUOLM_TEST_SERVICE_THUMBPRINT", lower.c_str(), 1);
  ::setenv("QUOLM_TEST_SERVICE_SIGNER", "Halvorn LTD.", 1);
  reply = call();
  ASSERT_FALSE(reply);
  // The needed thumbprint is printed as kit.thumbprint() gives it, although the setting holds it
  // in lower case. The signer comparison does respect case: "LTD." is not found in a subject with
  // "Ltd.".
  EXPECT_EQ(reply.error().message,
            refused("service signature mismatch: subject='" + subject + "' (need 'Halvorn LTD.': false), thumbprint=" +
                    kit.thumbprint() + " (need " + kit.thumbprint() + ": true) " + kDash + " refusing"));
}

TEST_F(ServiceCheck, ProcessMustRunTheRegisteredBinary) {
  const auto running = copy_service("svc");
  kit.sign(running);
  start_service(running);
  const auto other = copy_service("other");
  kit.sign(other);
  // The process id is right and both files are validly signed copies of the same program, so
  // nothing but the path can tell them apart.
  register_service("running", service.pid(), other.string());
  auto reply = call();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, refused("pipe server pid=" + std::to_string(service.pid()) + " does not run " +
                                           other.string() + " " + kDash + " refusing (possible impersonation)"));
}

TEST_F(ServiceCheck, RegistryFailures) {
  const auto binary = copy_service("svc");
  kit.sign(binary);
  start_service(binary);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string want;
  };
  // One service runs through all the cases, and each case changes the registry left by the one
  // before. The missing registry comes last because it points the setting at another folder, where
  // later changes to the entry would have no effect. The path of three blanks counts as no path
  // once it is trimmed.
  const std::vector<Case> cases = {
      {"stopped", [&] { register_service("stopped", 0, binary.string()); },
       "pipe server pid=" + std::to_string(service.pid()) + " does not match SCM service QuolmVPNService pid=0 " +
           kDash + " refusing (possible impersonation)"},
      {"no path", [&] { register_service("running", service.pid(), "   "); },
       "could not read service binary path from SCM"},
      {"unreadable status", [&] { std::ofstream(dir / "registry" / "QuolmVPNService.json") << "{\"state\":1}"; },
       "QueryServiceStatusEx(QuolmVPNService) failed"},
      {"no entry", [&] { fs::remove(dir / "registry" / "QuolmVPNService.json"); },
       "OpenService(QuolmVPNService) failed"},
      {"no registry", [&] { ::setenv("QUOLM_TEST_SERVICE_REGISTRY", (dir / "none").c_str(), 1); },
       "OpenSCManager failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    auto reply = call();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, refused(c.want));
  }
}

}  // namespace
}  // namespace quolm::ipc
