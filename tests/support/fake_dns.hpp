#pragma once

#include <string>
#include <vector>

#include "custom-plugins/http/resolver.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::testing {

// The scripted name server (tests/fixtures/fake_dns) on a loopback UDP port for the life of the
// object, with its own zone (the fixture's zone lines) and query log in a folder of its own.
class FakeDns {
 public:
  explicit FakeDns(const std::string& zone);

  // "127.0.0.1:PORT"
  const std::string& address() const { return process_.detail(); }
  http::NameServer server() const;
  // Each question the server received, "NAME TYPE", in order.
  std::vector<std::string> queries() const;

 private:
  TempDir dir_;
  FixtureProcess process_;
};

}  // namespace quolm::testing
