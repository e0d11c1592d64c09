#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/pipe_harness/harness.hpp"
#include "tests/proto/client_support.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::testing {

// A signed copy of the fake tunnel service in a registry of its own, with the test build's
// overrides (socket, registry, trust anchor, signer, thumbprint) pointing at them, and the log
// captured at info level.
class SignedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "registry");
    std::filesystem::create_directories(dir / "bin");
    ::setenv("QUOLM_TEST_SERVICE_SOCKET", socket().c_str(), 1);
    ::setenv("QUOLM_TEST_SERVICE_REGISTRY", (dir / "registry").c_str(), 1);
    ::setenv("QUOLM_TEST_TRUST_ANCHOR", kit.ca_pem().c_str(), 1);
    ::setenv("QUOLM_TEST_SERVICE_SIGNER", "Halvorn Ltd.", 1);
    ::setenv("QUOLM_TEST_SERVICE_THUMBPRINT", kit.thumbprint().c_str(), 1);
  }

  std::string socket() const { return (dir / "service.sock").string(); }

  std::filesystem::path copy_service(const std::string& name) {
    const std::filesystem::path copy = dir / "bin" / name;
    std::filesystem::copy_file(fixture_binary("fake_tunnel_service"), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
  }

  // Starts `binary` as the service with `script` (method -> scripted reply), recording requests.
  void start_service(const std::filesystem::path& binary, const nlohmann::json& script = nlohmann::json::object()) {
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

  TempDir dir;
  SigningKit kit{dir.path(), "Halvorn Ltd. Code Signing"};
  LogCapture capture{log::Level::kInfo};
  FixtureProcess service;
  Runtime rt;
};

}  // namespace quolm::testing
