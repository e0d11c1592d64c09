/*
 * Runs the name server as a child process on a zone file and reads its questions back from the log
 * file.
 */
#include "tests/support/fake_dns.hpp"

#include <fstream>

namespace quolm::testing {

FakeDns::FakeDns(const std::string& zone) {
  // The temporary stream closes with the statement, so the zone is written before the server
  // starts.
  std::ofstream(dir_ / "zone") << zone;
  std::ofstream(dir_ / "queries").close();
  process_.start({QUOLM_FAKE_DNS, "--zone", (dir_ / "zone").string(), "--log", (dir_ / "queries").string()});
}

http::NameServer FakeDns::server() const { return *http::parse_name_server(address()); }

std::vector<std::string> FakeDns::queries() const {
  std::ifstream in(dir_ / "queries");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quolm::testing
