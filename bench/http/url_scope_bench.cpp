// URL parse + scope check per request, ours against Node's URL + URLPattern on the same
// inputs in the same run. Prints each benchmark's time and its ratio to Node's.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "custom-plugins/http/scope.hpp"
#include "custom-plugins/http/url.hpp"
#include "tests/support/fixture_process.hpp"

namespace {

using quolm::http::Url;

const char kScope[] = "https://api.quolm.test/*";
// Both sides time this same list, so an edit here shifts both figures. The fifth entry has an
// upper-case host, an explicit default port and a fragment; the last two differ from kScope in
// scheme and in host.
const std::vector<std::string> kRequests = {
    "https://api.quolm.test/v3/users/me",
    "https://api.quolm.test/v3/devices?page=2&per_page=50",
    "https://api.quolm.test/v3/locations",
    "https://api.quolm.test/v3/ip/7f3e1c2a-9b1d-4c55-8e0f-2a6b9c1d3e4f",
    "https://API.quolm.test:443/v3/token#x",
    "https://api.quolm.test/v3/releases/latest?platform=windows&channel=stable",
    "http://api.quolm.test/v3/users/me",
    "https://evil.quolm.test/v3/users/me",
};

// Nanoseconds per request; zero means no figure, and the reporter then prints no ratio.
struct NodeTimes {
  double parse_ns = 0;
  double parse_and_scope_ns = 0;
};

NodeTimes g_node;

void BM_Parse(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps, so the ninth iteration parses the first URL again and the reported time
    // averages the whole mix.
    auto url = Url::parse(kRequests[i++ % kRequests.size()]);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_Parse);

// What the bridge does per fetch: compile the scope entries, parse the URL, check it.
void BM_ParseAndScope(benchmark::State& state) {
  // Built outside the loop, so only compiling the entry is timed, not making its JSON.
  const nlohmann::json entry = kScope;
  std::size_t i = 0;
  for (auto _ : state) {
    std::vector<quolm::http::UrlPattern> allow;
    // Dereferenced unchecked: kScope must stay an entry that read_scope_entry accepts.
    allow.push_back(*quolm::http::read_scope_entry(entry));
    auto url = Url::parse(kRequests[i++ % kRequests.size()]);
    bool allowed = url && quolm::http::scope_allows(allow, {}, *url);
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(BM_ParseAndScope);

NodeTimes run_node(const char* script) {
  // The script gets one JSON array as its argument: the scope first, then the requests.
  nlohmann::json args = nlohmann::json::array({kScope});
  for (const auto& r : kRequests) args.push_back(r);
  std::string out;
  try {
    out = quolm::testing::run_to_end({"node", script, args.dump()}).output;
  } catch (const std::exception&) {
    return {};  // no Node here: our figures only
  }
  // With exceptions off, malformed or empty output gives a discarded value, which becomes zero
  // times.
  const auto result = nlohmann::json::parse(out, nullptr, false);
  if (result.is_discarded()) return {};
  return {result.value("parse_ns", 0.0), result.value("parse_and_scope_ns", 0.0)};
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Under repetitions, aggregates such as stddev are not times per request, so only mean and
      // median get a ratio.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean" && run.aggregate_name != "median") continue;
      const std::string name = run.benchmark_name();
      // A new benchmark without "Scope" in its name is compared with Node's parse time alone.
      const double node = name.find("Scope") != std::string::npos ? g_node.parse_and_scope_ns : g_node.parse_ns;
      if (node <= 0) continue;
      // This is in the run's own time unit, nanoseconds by default; another unit would skew the
      // ratio. Ours at 250 against Node's 1000 prints 0.250x.
      const double ours = run.GetAdjustedRealTime();
      std::printf("  %s: %.0f ns per request, Node %.0f ns: ratio %.3fx\n", name.c_str(), ours, node, ours / node);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Must come before the benchmarks run, since the reporter reads g_node as results arrive.
  g_node = run_node(QUOLM_NODE_BENCH_SCRIPT);
  if (g_node.parse_ns <= 0) {
    std::fprintf(stderr, "Node's side did not run (node, and npm ci in tools/url-oracle, are needed)\n");
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
