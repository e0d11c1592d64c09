// The bridge on the wire: 1 MiB GETs with 1, 8 and 64 in flight, from the command to the JSON
// answer, against the curl tool and against libcurl in this process (threads, one per GET in
// flight), all on one local HTTPS server (bench_server.cpp), every GET on a fresh connection with
// a full handshake; small requests in sequence; the heap left after rounds of 1000 requests. The ratios
// come from alternating rounds at the end of the run (the rows above them give the raw rates).
//
// Run from a build tree (release or test): bench/http/http_bridge_bench. Needs openssl and the
// curl tool. Ratios against the baselines of the same run are printed at the end.
// QUOLM_BENCH_SYSTEM_BUNDLE=1 makes every client trust the system's CA bundle too (what a
// connection costs when the bundle is a real one).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/support/machine.hpp"
#include "custom-plugins/http/bridge_plugin.hpp"
#include "framework/app.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::http {
namespace {

using nlohmann::json;
using quolm::testing::FixtureProcess;
using quolm::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBig = 1024 * 1024;
constexpr int kBatch = 64;  // GETs per timed iteration, whatever the number in flight

// One server for the whole run (bench_server.cpp), over TLS, reached by address (no name lookup):
// every GET on a fresh connection with a full handshake, whoever the client.
struct World {
  TempDir dir;
  FixtureProcess provider;
  std::shared_ptr<framework::LoopExecutor> main = std::make_shared<framework::LoopExecutor>();
  std::unique_ptr<framework::App> app;
  std::shared_ptr<framework::Webview> view = std::make_shared<framework::Webview>("main", "main");
  std::string base;

  World() {
    // A self-signed certificate for 127.0.0.1 that every client trusts as its CA.
    const auto cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
    const auto made = quolm::testing::run_to_end(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2", "-keyout", key, "-out", cert});
    if (made.exit_code != 0) throw std::runtime_error("openssl could not make the server's certificate");
    provider.start(std::vector<std::string>{QUOLM_BENCH_SERVER, cert, key});
    base = fmt::format("https://127.0.0.1:{}", provider.port());

    framework::PermissionTable table;
    for (const char* command : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
      table.entries[std::string("plugin:http|") + command] = framework::PermissionEntry{{"main"}, {}, true, 1};
    }
    table.command_scopes[1] = framework::ScopeLists{{json("https://127.0.0.1:*/*")}, {}};
    framework::AppBuilder builder;
    // The bench's own trust: the local server's CA, given to the engine in code, so the
    // release build runs it too.
    builder.plugin(init_http_bridge(nullptr, CurlEngineSettings{ca()}));
    builder.permissions(std::move(table));
    app = std::move(*builder.build(main));
    view->set_url("quolm://localhost/");
  }

  // The CA bundle every client trusts: the local server's CA alone, or with
  // QUOLM_BENCH_SYSTEM_BUNDLE=1 the system's bundle with it, as a real client loads it.
  std::string ca() const {
    static const std::string file = [this] {
      const auto own = dir.path() / "cert.pem";
      if (!std::getenv("QUOLM_BENCH_SYSTEM_BUNDLE")) return own.string();
      const char* system = nullptr;
      CURL* easy = curl_easy_init();
      curl_easy_getinfo(easy, CURLINFO_CAINFO, &system);
      const auto bundle = dir.path() / "bundle.pem";
      std::ofstream out(bundle);
      out << std::ifstream(system ? system : "").rdbuf() << std::ifstream(own).rdbuf();
      curl_easy_cleanup(easy);
      return bundle.string();
    }();
    return file;
  }

  void start(const std::string& command, json args, std::function<void(framework::InvokeResponse)> done) {
    app->handle_invoke(app->make_invoke("plugin:http|" + command, std::move(args), framework::Caller{view, true, true},
                                        std::move(done)));
  }

  // The answer's JSON text, as it would go to the page.
  std::string call(const std::string& command, json args) {
    std::optional<framework::InvokeResponse> answer;
    start(command, std::move(args), [&](framework::InvokeResponse r) { answer = std::move(r); });
    main->run([&] { return answer.has_value(); });
    if (!answer->ok) throw std::runtime_error(answer->json);
    return std::move(answer->json);
  }

  // `total` GETs of `path` as the page makes them (fetch, fetch_send, fetch_read_body), with
  // `in_flight` under way at any time. With `tidy`, each spent request's entries are closed
  // afterwards. Answers the summed length of the body answers.
  std::size_t gets(const std::string& path, int total, int in_flight, bool tidy = false) {
    int started = 0, finished = 0;
    std::size_t bytes = 0;
    std::string failure;
    auto fail = [&](const framework::InvokeResponse& r) {
      if (!r.ok && failure.empty()) failure = r.json;
      return !r.ok;
    };
    std::function<void()> next;
    auto complete = [&] {
      ++finished;
      if (started < total) next();
    };
    next = [&] {
      ++started;
      start("fetch", {{"clientConfig", {{"method", "GET"}, {"url", base + path}, {"headers", json::array()}}}},
            [&](framework::InvokeResponse fetched) {
              if (fail(fetched)) return complete();
              const auto rid = json::parse(fetched.json).get<std::uint32_t>();
              start("fetch_send", {{"rid", rid}}, [&, rid](framework::InvokeResponse head) {
                if (fail(head)) return complete();
                const auto response_rid = json::parse(head.json)["rid"].get<std::uint32_t>();
                start("fetch_read_body", {{"rid", response_rid}}, [&, rid](framework::InvokeResponse body) {
                  if (!fail(body)) bytes += body.json.size();
                  if (tidy) {
                    start("fetch_cancel", {{"rid", rid}}, [](framework::InvokeResponse) {});
                    start("fetch_cancel_body", {{"rid", rid}}, [](framework::InvokeResponse) {});
                  }
                  complete();
                });
              });
            });
    };
    for (int i = 0; i < std::min(in_flight, total); ++i) next();
    main->run([&] { return finished == total; });
    main->run_pending();
    if (!failure.empty()) throw std::runtime_error(failure);
    return bytes;
  }
};

World& world() {
  static World w;
  return w;
}

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// One batch of kBatch 1 MiB GETs with `in_flight` under way, through each client. Each answers
// false when a GET failed or came back short.
bool bridge_batch(int in_flight) {
  const std::size_t want = kBatch * ((kBig + 2) / 3 * 4 + 2);  // Base64 text in quotes
  return world().gets("/big", kBatch, in_flight) == want;
}

// The curl tool: one process per batch, bodies to /dev/null; --parallel for the concurrent rows;
// no TLS session kept from one GET to the next (the bridge resumes none either).
bool curl_tool_batch(int in_flight) {
  auto& w = world();
  const std::string url = w.base + "/big";
  const std::string ca = w.ca();
  const std::string max = std::to_string(in_flight);
  std::vector<std::string> argv = {"curl", "-s", "--no-progress-meter", "--fail", "--no-sessionid", "--cacert", ca};
  if (in_flight > 1) argv.insert(argv.end(), {"--parallel", "--parallel-immediate", "--parallel-max", max});
  for (int i = 0; i < kBatch; ++i) argv.insert(argv.end(), {"-o", "/dev/null", url});
  return quolm::testing::run_to_end(argv).exit_code == 0;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl in this process: as many threads as GETs in flight, each GET with an easy handle of
// its own (a fresh connection, no TLS session kept), bodies collected in memory.
bool libcurl_batch(int in_flight) {
  auto& w = world();
  const std::string url = w.base + "/big";
  const std::string ca = w.ca();
  std::atomic<int> left{kBatch};
  std::atomic<bool> ok{true};
  auto lane = [&] {
    while (left.fetch_sub(1) > 0) {
      std::string body;
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(easy) != CURLE_OK || body.size() != kBig) ok = false;
      curl_easy_cleanup(easy);
    }
  };
  std::vector<std::thread> lanes;
  for (int i = 0; i < std::min(in_flight, kBatch); ++i) lanes.emplace_back(lane);
  for (auto& t : lanes) t.join();
  return ok;
}

using Batch = bool (*)(int);

// Times `batch` until the state is done and reports the rate of GETs.
void timed_gets(benchmark::State& state, Batch batch) {
  const int in_flight = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = Clock::now();
    if (!batch(in_flight)) state.SkipWithError("a GET failed or came back short");
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  state.counters["requests_per_second"] = static_cast<double>(state.iterations() * kBatch) / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBatch * kBig));
}

void BM_BridgeGet1MiB(benchmark::State& state) { timed_gets(state, &bridge_batch); }
BENCHMARK(BM_BridgeGet1MiB)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlToolGet1MiB(benchmark::State& state) { timed_gets(state, &curl_tool_batch); }
BENCHMARK(BM_CurlToolGet1MiB)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LibcurlGet1MiB(benchmark::State& state) { timed_gets(state, &libcurl_batch); }
BENCHMARK(BM_LibcurlGet1MiB)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_BridgeSmallRequestsInSequence(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(w.gets("/small", 100, 1));
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 100), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BridgeSmallRequestsInSequence)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Heap in use and resident memory after rounds of 1000 completed requests, 8 in flight. Arg 0:
// spent requests stay in the table (the table grows by design until the web view goes); arg 1:
// each request's entries closed after use, as the interface releases them: must stay flat.
// The engine's threads wait a while for the next job, each keeping the allocator's per-thread
// cache, which fills to a fixed bound over the first rounds: growth is taken over the later
// half of the rounds, and the heap is read again once those threads have ended.
void BM_BridgeMemoryAfter1000Requests(benchmark::State& state) {
  auto& w = world();
  const bool tidy = state.range(0) == 1;
  w.view->resources().clear();
  malloc_trim(0);
  std::vector<std::size_t> heap;
  std::vector<long> rss;
  for (auto _ : state) {
    w.gets("/small", 1000, 8, tidy);
    state.PauseTiming();
    heap.push_back(heap_in_use());
    rss.push_back(rss_kib());
    state.ResumeTiming();
  }
  const std::size_t half = heap.size() / 2;
  const double later_rounds = static_cast<double>(heap.size() - 1 - half);
  state.counters["heap_kib_after_first_round"] = static_cast<double>(heap.front()) / 1024;
  state.counters["heap_kib_growth_per_round"] =
      (static_cast<double>(heap.back()) - static_cast<double>(heap[half])) / 1024 / later_rounds;
  state.counters["rss_kib_growth_per_round"] = static_cast<double>(rss.back() - rss[half]) / later_rounds;
  state.counters["table_entries"] = static_cast<double>(w.view->resources().size());
  if (tidy) {
    std::this_thread::sleep_for(std::chrono::seconds(6));  // longer than the engine's threads wait
    state.counters["heap_kib_once_threads_end"] = static_cast<double>(heap_in_use()) / 1024;
  }
}
BENCHMARK(BM_BridgeMemoryAfter1000Requests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

// CPU seconds (user and system) the server process has used so far.
double server_cpu_seconds() {
  std::ifstream stat("/proc/" + std::to_string(world().provider.pid()) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Timed {
  double seconds = 0;
  double server_cpu = 0;
};

Timed timed(Batch batch, int in_flight) {
  const double cpu = server_cpu_seconds();
  const auto begin = Clock::now();
  if (!batch(in_flight)) std::printf("  (a GET failed or came back short)\n");
  return {std::chrono::duration<double>(Clock::now() - begin).count(), server_cpu_seconds() - cpu};
}

void figure(const std::string& what, std::vector<double> v, const char* format, const char* goal = nullptr) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  std::printf("%s: ", what.c_str());
  std::printf(format, median, v.front(), v.back());
  if (goal) std::printf(", goal %s", goal);
  std::printf("\n");
}

// The ratios: rounds in which the three clients take turns (the order rotates each round), so
// a change in the machine's load falls on all of them; the ratio per round, its median and
// range. The server's CPU per GET gives its own ceiling, printed next to them.
void print_ratios(int rounds) {
  std::printf(
      "\n1 MiB GET, time per request relative to the baseline, %d alternating rounds of %d GETs "
      "(lower is better)\n",
      rounds, kBatch);
  std::vector<double> server_cpu_per_get;
  for (int in_flight : {1, 8, 64}) {
    const Batch clients[] = {&bridge_batch, &curl_tool_batch, &libcurl_batch};
    std::vector<double> bridge, tool, lib, vs_tool, vs_lib;
    for (int round = 0; round < rounds; ++round) {
      Timed t[3];
      for (int turn = 0; turn < 3; ++turn) {
        const int which = (round + turn) % 3;
        t[which] = timed(clients[which], in_flight);
        server_cpu_per_get.push_back(t[which].server_cpu / kBatch);
      }
      bridge.push_back(kBatch / t[0].seconds);
      tool.push_back(kBatch / t[1].seconds);
      lib.push_back(kBatch / t[2].seconds);
      vs_tool.push_back(t[0].seconds / t[1].seconds);
      vs_lib.push_back(t[0].seconds / t[2].seconds);
    }
    const std::string row = std::to_string(in_flight) + " in flight";
    figure(row + ", bridge", bridge, "median %.1f GETs/s (%.1f\u2013%.1f)");
    figure(row + ", curl tool", tool, "median %.1f GETs/s (%.1f\u2013%.1f)");
    figure(row + ", libcurl", lib, "median %.1f GETs/s (%.1f\u2013%.1f)");
    figure(row + ", bridge vs curl tool", vs_tool, "ratio median %.2f (%.2f\u2013%.2f)",
           in_flight == 1 ? "<= 1.5" : nullptr);
    figure(row + ", bridge vs libcurl", vs_lib, "ratio median %.2f (%.2f\u2013%.2f)",
           in_flight == 1 ? "<= 2.0" : nullptr);
  }
  std::vector<double> ms;
  for (double s : server_cpu_per_get) ms.push_back(s * 1000);
  figure("server CPU per 1 MiB GET", ms, "median %.2f ms (%.2f\u2013%.2f)");
  std::sort(ms.begin(), ms.end());
  // The cores this run may use (a run pinned with taskset has fewer than the machine).
  const unsigned cores = quolm::bench::usable_cores();
  std::printf(
      "server ceiling: about %.0f GETs/s on the %u cores this run may use (%.0f per core), from its CPU per GET\n",
      cores * 1000 / std::max(ms[ms.size() / 2], 1e-3), cores, 1000 / std::max(ms[ms.size() / 2], 1e-3));
}

}  // namespace
}  // namespace quolm::http

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  quolm::http::print_ratios(5);
  return 0;
}
