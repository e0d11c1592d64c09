// A set/get round trip of a WireGuard-sized record through the Secret Service. Run it through
// tests/tools/with-keyring (a private session with an unlocked gnome-keyring).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/credential_store/credential_store.hpp"

namespace {

using quolm::platform::CredentialName;
using quolm::platform::make_system_credential_store;

const CredentialName kName{"QuolmBench", "WireGuardDefault"};

// About the size of a stored WireGuard record.
const std::string kRecord = std::string(R"({"id":")") + std::string(300, 'i') + R"(","keys":{"public_key":")" +
                            std::string(44, 'p') + R"(","private_key":")" + std::string(44, 'k') + R"("}})";

void BM_SetGetRoundTrip(benchmark::State& state) {
  auto store = make_system_credential_store();
  auto entry = store->open(kName);
  if (!entry) {
    state.SkipWithError(entry.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto written = (*entry)->set_password(kRecord);
    auto read = (*entry)->get_password();
    if (!written || !read) {
      state.SkipWithError("the Secret Service refused the round trip");
      break;
    }
    benchmark::DoNotOptimize(read);
  }
  (void)(*entry)->delete_credential();
}
BENCHMARK(BM_SetGetRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GetOnly(benchmark::State& state) {
  auto store = make_system_credential_store();
  auto entry = store->open(kName);
  if (!entry || !(*entry)->set_password(kRecord)) {
    state.SkipWithError("could not store the record");
    return;
  }
  for (auto _ : state) {
    auto read = (*entry)->get_password();
    benchmark::DoNotOptimize(read);
  }
  (void)(*entry)->delete_credential();
}
BENCHMARK(BM_GetOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
