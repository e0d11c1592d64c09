// Any bytes as a service's registry entry: the entry opens, and its status and binary path either
// read or are absent; a status read has a known state, and is there exactly when the entry is an
// object whose "state" names one and whose "pid" fits in 32 bits; an entry whose process has
// ended reads as stopped with no process.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/service_registry/service_registry.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using quolm::testing::check;

bool known_state(const std::string& text) {
  for (const char* name :
       {"stopped", "start_pending", "stop_pending", "running", "continue_pending", "pause_pending", "paused"}) {
    if (text == name) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("QUOLM_TEST_SERVICE_REGISTRY", quolm::testing::fuzz_folder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quolm::testing::write_fuzz_file(quolm::testing::fuzz_folder() / "QuolmVPN.json", data, size);

  auto entry = quolm::platform::open_service("QuolmVPN");
  check(entry.has_value());
  const auto status = (*entry)->query_status();
  const std::string binary = (*entry)->query_binary_path();

  const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
  const bool object = !json.is_discarded() && json.is_object();
  const auto state = object ? json.find("state") : json.end();
  const auto pid = object ? json.find("pid") : json.end();
  const bool readable = object && state != json.end() && state->is_string() && known_state(*state) &&
                        pid != json.end() && pid->is_number_unsigned() && pid->get<std::uint64_t>() <= UINT32_MAX;
  check(status.has_value() == readable);
  if (status) {
    check(static_cast<int>(status->state) <= static_cast<int>(quolm::platform::ServiceState::kPaused));
    check(status->pid == pid->get<std::uint64_t>() ||
          (status->pid == 0 && status->state == quolm::platform::ServiceState::kStopped));
  }
  const auto path = object ? json.find("binary_path") : json.end();
  check(binary == (object && path != json.end() && path->is_string() ? path->get<std::string>() : std::string()));
  return 0;
}
