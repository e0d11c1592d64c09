#include <benchmark/benchmark.h>

#include "framework/host/gtk/asset_server.hpp"

const quolm::manifest::AssetTable& bench_assets();

namespace {

// Decompressing every embedded file once: throughput in uncompressed bytes.
void BM_DecompressWholeTable(benchmark::State& state) {
  const auto& table = bench_assets();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& file : table.files) {
      auto body = quolm::host::decompress(file.compressed, file.size);
      benchmark::DoNotOptimize(body);
      bytes += static_cast<std::int64_t>(file.size);
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DecompressWholeTable);

// One request as the scheme handler serves it: path rules, lookup, decompression, policy.
void BM_ServeDocument(benchmark::State& state) {
  const auto policy = quolm::manifest::security_policy();
  const quolm::host::AssetServer server(bench_assets(), policy);
  for (auto _ : state) {
    auto r = server.serve("/");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ServeDocument);

}  // namespace

BENCHMARK_MAIN();
