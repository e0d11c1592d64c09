// Decompressing the embedded files: the asset server's path (buffers from its pool, handed back
// as WebKit would once it has read them) against a bare loop decoding into one buffer, and the
// old way (a fresh buffer per file). Page faults per table are counted alongside.
#include <brotli/decode.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "framework/host/gtk/asset_server.hpp"

const quolm::manifest::AssetTable& bench_assets();

namespace {

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Seconds per table of each row, for the ratios printed at the end.
std::map<std::string, double>& per_table_seconds() {
  static std::map<std::string, double> r;
  return r;
}

template <class F>
void per_table(benchmark::State& state, const char* name, F decode_file) {
  const auto& table = bench_assets();
  std::int64_t bytes = 0;
  const long faults_before = minor_faults();
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const auto& file : table.files) {
      decode_file(file);
      bytes += static_cast<std::int64_t>(file.size);
    }
  }
  per_table_seconds()[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
                              static_cast<double>(state.iterations());
  state.SetBytesProcessed(bytes);
  state.counters["faults_per_table"] =
      static_cast<double>(minor_faults() - faults_before) / static_cast<double>(state.iterations());
}

// The baseline: brotli into one buffer that is reused for every file.
void BM_BareLoopOneBuffer(benchmark::State& state) {
  std::string out;
  per_table(state, "bare", [&](const quolm::manifest::AssetFile& file) {
    out.resize(std::max(out.size(), file.size));
    std::size_t size = file.size;
    BrotliDecoderDecompress(file.compressed.size(), reinterpret_cast<const uint8_t*>(file.compressed.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(out.data());
  });
}
BENCHMARK(BM_BareLoopOneBuffer);

// As the server decodes: a buffer from its pool, handed back when the reader is done.
void BM_PooledBuffers(benchmark::State& state) {
  quolm::host::BufferPool pool;
  per_table(state, "pooled", [&](const quolm::manifest::AssetFile& file) {
    std::string body = pool.take(file.size);
    auto r = quolm::host::decompress_into(file.compressed, file.size, body);
    benchmark::DoNotOptimize(r);
    pool.give_back(std::move(body));
  });
}
BENCHMARK(BM_PooledBuffers);

// A fresh buffer per file, as the server did before it kept a pool.
void BM_FreshBuffers(benchmark::State& state) {
  per_table(state, "fresh", [&](const quolm::manifest::AssetFile& file) {
    auto body = quolm::host::decompress(file.compressed, file.size);
    benchmark::DoNotOptimize(body);
  });
}
BENCHMARK(BM_FreshBuffers);

// One request as the scheme handler serves it: path rules, lookup, decompression, policy.
void BM_ServeDocument(benchmark::State& state) {
  const auto policy = quolm::manifest::security_policy();
  const quolm::host::AssetServer server(bench_assets(), policy);
  for (auto _ : state) {
    auto r = server.serve("/");
    benchmark::DoNotOptimize(r);
    if (r) server.buffers()->give_back(std::move(r->body));
  }
}
BENCHMARK(BM_ServeDocument);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& t = per_table_seconds();
  if (t.contains("bare")) {
    for (const char* row : {"pooled", "fresh"}) {
      if (t.contains(row)) std::printf("decompress whole table, %s vs bare loop: ratio %.2f\n", row, t.at(row) / t.at("bare"));
    }
  }
  return 0;
}
