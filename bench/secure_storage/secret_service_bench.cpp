// A set/get round trip of a WireGuard-sized record through the Secret Service, and a read
// against libsecret's own lookup of the same item (the baseline) in alternating rounds, printed
// at the end as a ratio with its range. Run it through tests/tools/with-keyring (a private session with an unlocked
// gnome-keyring).
#include <libsecret/secret.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

// libsecret's own synchronous lookup of the item the store wrote (same schema and attributes).
bool bare_lookup() {
  static const SecretSchema kSchema = {"com.halvorn.QuolmVPN.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  gchar* read = secret_password_lookup_sync(&kSchema, nullptr, nullptr, "service", kName.service.c_str(), "username",
                                            kName.user.c_str(), nullptr);
  if (!read) return false;
  benchmark::DoNotOptimize(read);
  secret_password_free(read);
  return true;
}

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

// Reads of the same item by the store and by libsecret alone, in rounds of a batch each; the side
// that goes first changes every round, and each round gives one ratio.
int compare_reads(int rounds, int batch) {
  auto store = make_system_credential_store();
  auto entry = store->open(kName);
  if (!entry || !(*entry)->set_password(kRecord)) {
    std::fprintf(stderr, "could not store the record\n");
    return 1;
  }
  auto ours = [&] { return static_cast<bool>((*entry)->get_password()); };
  auto time_batch = [&](auto read) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) {
      if (!read()) return -1.0;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() / batch;
  };
  (void)time_batch(ours);
  (void)time_batch(bare_lookup);
  std::vector<double> our_ms, bare_ms, ratios;
  for (int r = 0; r < rounds; ++r) {
    double o = 0, b = 0;
    if (r % 2 == 0) {
      o = time_batch(ours);
      b = time_batch(bare_lookup);
    } else {
      b = time_batch(bare_lookup);
      o = time_batch(ours);
    }
    if (o < 0 || b < 0) {
      std::fprintf(stderr, "a read failed\n");
      (void)(*entry)->delete_credential();
      return 1;
    }
    our_ms.push_back(o);
    bare_ms.push_back(b);
    ratios.push_back(o / b);
  }
  (void)(*entry)->delete_credential();
  const Spread so = spread(our_ms), sb = spread(bare_ms), sr = spread(ratios);
  std::printf("%d rounds of %d reads each, alternating which side goes first\n", rounds, batch);
  std::printf("credential read: median %.3f ms (%.3f\u2013%.3f)\n", so.median, so.low, so.high);
  std::printf("libsecret lookup: median %.3f ms (%.3f\u2013%.3f)\n", sb.median, sb.low, sb.high);
  std::printf("credential read vs libsecret's own lookup: ratio median %.2f (%.2f\u2013%.2f)\n", sr.median, sr.low,
              sr.high);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return compare_reads(15, 50);
}
