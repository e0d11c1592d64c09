// Arming and removing the kill switch on the stand-in engine while many filters of other
// software are present. Every sweep walks the engine's whole filter list, so the cost of a
// round grows with the number of filters; "filters/s" is the rate at which a round gets through
// the filters present.
#include "services/Windows/fencelib-src/fencelib.hpp"

#include <quolm/fwp/standin.hpp>

#include <benchmark/benchmark.h>

#include "tests/support/temp_dir.hpp"

namespace {

namespace standin = quolm::fwp::standin;

constexpr GUID kForeignProvider = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID kForeignSublayer = {0x0BADF00D, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// A fresh engine folder holding `count` filters of another provider in another sublayer.
class ForeignEngine {
 public:
  explicit ForeignEngine(std::int64_t count) {
    standin::set_state_folder(folder_.path().string());
    standin::update_state([count](standin::State& s) {
      s.providers.push_back({kForeignProvider, u"other provider", std::nullopt, 1, {}, {}});
      s.sublayers.push_back({kForeignSublayer, u"other sublayer", std::nullopt, 1,
                             kForeignProvider, {}, 0x100});
      for (std::int64_t i = 0; i < count; ++i) {
        standin::Filter f;
        f.id = s.next_filter_id++;
        f.key = GUID{static_cast<std::uint32_t>(i + 1), 7, 7, {}};
        f.name = u"other filter";
        f.description = u"someone else's rule";
        f.flags = FWPM_FILTER_FLAG_PERSISTENT;
        f.provider = kForeignProvider;
        f.layer = i % 2 ? FWPM_LAYER_ALE_AUTH_CONNECT_V4 : FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
        f.sublayer = kForeignSublayer;
        f.weight.type = FWP_UINT8;
        f.weight.number = 5;
        f.action = FWP_ACTION_PERMIT;
        standin::Condition c;
        c.field = FWPM_CONDITION_IP_REMOTE_PORT;
        c.value.type = FWP_UINT16;
        c.value.number = static_cast<std::uint64_t>(1024 + i % 60000);
        f.conditions.push_back(c);
        s.filters.push_back(std::move(f));
      }
    });
  }
  ~ForeignEngine() { standin::set_state_folder(""); }
  ForeignEngine(const ForeignEngine&) = delete;
  ForeignEngine& operator=(const ForeignEngine&) = delete;

 private:
  quolm::testing::TempDir folder_;
};

void BM_ActivateAndDisable(benchmark::State& state) {
  const ForeignEngine engine(state.range(0));
  for (auto _ : state) {
    if (KillSwitchActivate(u"/bin/sh", u"/bin/sh") != 0) state.SkipWithError("activate failed");
    if (KillSwitchDisable() != 0) state.SkipWithError("disable failed");
  }
  const auto filters = static_cast<double>(state.range(0) + 36);
  state.counters["filters/s"] = benchmark::Counter(filters * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ActivateAndDisable)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
