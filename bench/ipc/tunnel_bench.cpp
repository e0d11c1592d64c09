// Tunnel control: one command's round trip from invoke to answer against the fake tunnel service
// (beside the bare client call it wraps), and one kill-switch check among 10 000 foreign filters.
#include <benchmark/benchmark.h>

#include <quolm/fwp/standin.hpp>

#include <algorithm>
#include <chrono>

#include "tests/proto/client_support.hpp"
#include "tests/ipc/wireguard_ipc/support/command_harness.hpp"
#include "tests/platform/fwp/support/engine_folder.hpp"
#include "src/ipc/windows_ipc/killswitch_watcher.hpp"
#include "src/ipc/wireguard_ipc/wireguard.hpp"

namespace {

using namespace quolm;
using Clock = std::chrono::steady_clock;

// Latency percentiles of the timed iterations, in microseconds.
void report(benchmark::State& state, std::vector<double>& samples) {
  // An empty vector would make size() - 1 wrap around in the index computation below.
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  // Nearest-rank style pick without interpolation: the cast drops the fraction. With 2000 samples,
  // q = 0.50 gives 999.5 and reads index 999, and q = 0.99 gives 1979.01 and reads index 1979.
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// Member order matters: members are destroyed in reverse, so this handle on state goes first, then
// the harness whose runtime tasks it was built on, and the service last.
struct Tunnel {
  testing::FakeService service;
  testing::CommandHarness harness;
  std::shared_ptr<utils::IpcState> state;

  Tunnel() {
    service.script({{"getStatus", {{"reply", {{"status", true}}}}}});
    service.start();
    auto& app = harness.app();
    // Built after service.start(), with a connector aimed at the fake service's socket; the
    // command and the client-only benchmark both reach the service through this one state.
    state = std::make_shared<utils::IpcState>(*utils::build_ipc_endpoint(), app.runtime().tasks(),
                                              testing::unix_connector(app.runtime().tasks(), service.socket()));
    app.state().manage(state);
    log::reset_sink();  // measure the command, not the test log
  }
  // A destructor body runs before members are destroyed, so the client is reset while the harness
  // and the service still exist.
  ~Tunnel() { utils::reset_ipc_client(*state); }
};

void BM_GetWireguardStatusRoundTrip(benchmark::State& state) {
  Tunnel tunnel;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto answer = tunnel.harness.call("get_wireguard_status", nlohmann::json::object(), wireguard_ipc::get_wireguard_status);
    // The sample ends here, so the bookkeeping below stays out of the percentiles, though the
    // library's own per-iteration time includes it.
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(answer);
    tunnel.harness.clear_events();
  }
  report(state, samples);
}
// A fixed count gives each run the same number of samples, which keeps the percentile ranks
// comparable with the client-only benchmark.
BENCHMARK(BM_GetWireguardStatusRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The same call without the command frame: the client alone, on the shared client.
void BM_GetStatusClientOnly(benchmark::State& state) {
  Tunnel tunnel;
  testing::Runtime runtime;
  // Fetched once ahead of the loop, so obtaining the client is not part of any sample.
  auto client = utils::get_ipc_client(*tunnel.state);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = runtime.run(client.getStatus(proto::Empty{}));
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(reply);
  }
  report(state, samples);
}
BENCHMARK(BM_GetStatusClientOnly)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// 10 000 filters of someone else's sublayer; the blocking filter last (armed) or absent.
void BM_KillSwitchCheck(benchmark::State& state) {
  fwp::testing::EngineFolder folder;
  const bool armed = state.range(0) != 0;
  // Filled once before the loop, so building the filters is not timed.
  fwp::standin::update_state([&](fwp::standin::State& s) {
    for (int i = 0; i < 10'000; ++i) {
      fwp::standin::Filter f;
      f.id = s.next_filter_id++;
      // The key takes its first field from the id just drawn from the counter, so the foreign
      // filters get distinct keys.
      f.key = GUID{static_cast<std::uint32_t>(f.id), 1, 2, {}};
      f.name = u"Foreign filter " + fwp::standin::utf16(std::to_string(i));
      f.sublayer = GUID{0x0badf00d, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
      // Same layer as the blocking filter below, so the layer alone cannot tell them apart;
      // sublayer, action and name differ.
      f.layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
      f.action = FWP_ACTION_PERMIT;
      f.weight.type = FWP_UINT8;
      s.filters.push_back(std::move(f));
    }
    if (armed) {
      fwp::standin::Filter block;
      block.id = s.next_filter_id++;
      block.name = u"QuolmVPN NetBlock";
      block.sublayer = GUID{0x2da9e726, 0x5fbf, 0x4494, {0x8b, 0x9c, 0x11, 0x13, 0x9b, 0x08, 0xd6, 0xa6}};
      block.layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
      block.action = FWP_ACTION_BLOCK;
      block.weight.type = FWP_UINT8;
      s.filters.push_back(std::move(block));
    }
  });
  for (auto _ : state) {
    auto check = windows_ipc::query_kill_switch_filters();
    if (check != (armed ? windows_ipc::KillSwitchCheck::Armed : windows_ipc::KillSwitchCheck::NotArmed)) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("unexpected answer");
      break;
    }
  }
}
// Argument 0 measures the check without the blocking filter, 1 with it.
BENCHMARK(BM_KillSwitchCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
