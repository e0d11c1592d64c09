// Answers from the network and hosts files from disk are read without trusting them.
#include <cstdint>
#include <span>
#include <string_view>

#include "custom-plugins/http/dns_message.hpp"
#include "custom-plugins/http/hosts_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quolm::http::negative_answer_ttl(std::span<const std::uint8_t>(data, size));
  const auto table = quolm::http::HostsTable::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)table.lookup("localhost");
  return 0;
}
