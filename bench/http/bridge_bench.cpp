// The bridge on the wire: a 1 MiB GET against the curl command-line tool in the same run,
// small requests in sequence, and the memory left after many completed requests.
//
// Run from the build tree: bench/http/http_bridge_bench. Needs python3 and openssl.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge_fixtures.hpp"
#include "bridge_plugin.hpp"
#include "framework/app.hpp"

namespace quolm::http {
namespace {

using nlohmann::json;
using testing::ScratchDir;
using testing::ScriptedFixture;

constexpr std::size_t kBig = 1024 * 1024;

// One provider for the whole run, over TLS, reached by address (no name lookup).
struct World {
  ScratchDir dir;
  std::unique_ptr<ScriptedFixture> provider;
  std::shared_ptr<framework::LoopExecutor> main = std::make_shared<framework::LoopExecutor>();
  std::unique_ptr<framework::App> app;
  std::shared_ptr<framework::Webview> view = std::make_shared<framework::Webview>("main", "main");
  std::string base;

  World() {
    const auto script = dir.path() / "script.json";
    std::ofstream(script) << json{{"routes", {{"/big", {{"body_size", kBig}}}, {"/small", {{"body", "ok"}}}}}}.dump();
    provider = std::make_unique<ScriptedFixture>(std::vector<std::string>{
        QUOLM_FIXTURE_PYTHON, std::string(QUOLM_HTTP_FIXTURES) + "/https_provider/provider.py", "--script",
        script.string(), "--log", "/dev/null", "--tls-dir", (dir.path() / "tls").string(), "--names", "127.0.0.1"});
    setenv("QUOLM_TEST_CA_FILE", ca().c_str(), 1);
    base = fmt::format("https://127.0.0.1:{}", provider->port());

    framework::PermissionTable table;
    for (const char* command : {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
      table.entries[std::string("plugin:http|") + command] = framework::PermissionEntry{{"main"}, {}, true, 1};
    }
    table.command_scopes[1] = framework::ScopeLists{{json("https://127.0.0.1:*/*")}, {}};
    framework::AppBuilder builder;
    builder.plugin(init_http_bridge(nullptr)).permissions(std::move(table));
    app = std::move(*builder.build(main));
    view->set_url("quolm://localhost/");
  }

  std::string ca() const { return (dir.path() / "tls" / "ca.pem").string(); }

  // The answer's JSON text, as it would go to the page.
  std::string call(const std::string& command, json args) {
    std::optional<framework::InvokeResponse> answer;
    app->handle_invoke(app->make_invoke("plugin:http|" + command, std::move(args), framework::Caller{view, true, true},
                                        [&](framework::InvokeResponse r) { answer = std::move(r); }));
    main->run([&] { return answer.has_value(); });
    if (!answer->ok) throw std::runtime_error(answer->json);
    return std::move(answer->json);
  }

  // fetch + send + read body; answers the length of the body's answer text. With `tidy`, the
  // spent request's entries are closed afterwards.
  std::size_t get(const std::string& path, bool tidy = false) {
    const auto rid = json::parse(
        call("fetch", {{"clientConfig", {{"method", "GET"}, {"url", base + path}, {"headers", json::array()}}}}));
    const auto head = json::parse(call("fetch_send", {{"rid", rid}}));
    const auto size = call("fetch_read_body", {{"rid", head["rid"]}}).size();
    if (tidy) {
      call("fetch_cancel", {{"rid", rid}});
      call("fetch_cancel_body", {{"rid", rid}});
    }
    return size;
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

void BM_BridgeGet1MiB(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(w.get("/big"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_BridgeGet1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same GET with the curl tool, started as a process each time, body to /dev/null.
void BM_CurlToolGet1MiB(benchmark::State& state) {
  auto& w = world();
  const std::string url = w.base + "/big";
  const std::string ca = w.ca();
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("curl", "curl", "-s", "-o", "/dev/null", "--cacert", ca.c_str(), url.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK(BM_CurlToolGet1MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BridgeSmallRequestsInSequence(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(w.get("/small"));
  }
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 100), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BridgeSmallRequestsInSequence)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Resident memory after rounds of 1000 completed requests. Arg 0: as the page uses the bridge
// (spent requests stay in the table until the web view goes); arg 1: each request's entries
// closed after use, which must leave memory flat.
void BM_BridgeMemoryAfter1000Requests(benchmark::State& state) {
  auto& w = world();
  const bool tidy = state.range(0) == 1;
  w.view->resources().clear();
  std::vector<long> after_round;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) w.get("/small", tidy);
    state.PauseTiming();
    after_round.push_back(rss_kib());
    state.ResumeTiming();
  }
  state.counters["rss_kib_after_first_round"] = static_cast<double>(after_round.front());
  state.counters["rss_kib_growth_per_round"] =
      static_cast<double>(after_round.back() - after_round.front()) / static_cast<double>(after_round.size() - 1);
  state.counters["table_entries"] = static_cast<double>(w.view->resources().size());
}
BENCHMARK(BM_BridgeMemoryAfter1000Requests)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace
}  // namespace quolm::http

BENCHMARK_MAIN();
