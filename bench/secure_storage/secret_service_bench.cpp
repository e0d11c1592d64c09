// A set/get round trip of a WireGuard-sized record through the Secret Service, and a read
// against libsecret's own lookup of the same item (the baseline; the ratio is printed at the
// end). Run it through tests/tools/with-keyring (a private session with an unlocked
// gnome-keyring).
#include <libsecret/secret.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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

double get_seconds = 0;
double bare_seconds = 0;

template <class F>
double seconds_per_iteration(benchmark::State& state, F body) {
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
         static_cast<double>(state.iterations());
}

void BM_GetOnly(benchmark::State& state) {
  auto store = make_system_credential_store();
  auto entry = store->open(kName);
  if (!entry || !(*entry)->set_password(kRecord)) {
    state.SkipWithError("could not store the record");
    return;
  }
  get_seconds = seconds_per_iteration(state, [&] {
    auto read = (*entry)->get_password();
    if (!read) state.SkipWithError("the read failed");
    benchmark::DoNotOptimize(read);
  });
  (void)(*entry)->delete_credential();
}
BENCHMARK(BM_GetOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// libsecret's own synchronous lookup of the item the store wrote (same schema and attributes).
void BM_BareLibsecretLookup(benchmark::State& state) {
  static const SecretSchema kSchema = {"com.halvorn.QuolmVPN.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  auto store = make_system_credential_store();
  auto entry = store->open(kName);
  if (!entry || !(*entry)->set_password(kRecord)) {
    state.SkipWithError("could not store the record");
    return;
  }
  bare_seconds = seconds_per_iteration(state, [&] {
    gchar* read = secret_password_lookup_sync(&kSchema, nullptr, nullptr, "service", kName.service.c_str(), "username",
                                              kName.user.c_str(), nullptr);
    if (!read) state.SkipWithError("the bare lookup failed");
    benchmark::DoNotOptimize(read);
    secret_password_free(read);
  });
  (void)(*entry)->delete_credential();
}
BENCHMARK(BM_BareLibsecretLookup)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (get_seconds > 0 && bare_seconds > 0) {
    std::printf("credential read vs libsecret's own lookup: ratio %.2f\n", get_seconds / bare_seconds);
  }
  return 0;
}
