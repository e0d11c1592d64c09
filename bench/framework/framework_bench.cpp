/*
 * Times two hot paths of the framework: writing a log record and routing an invoke to a plugin.
 * The log benchmarks install a sink that discards its input, so they leave out the cost of real
 * output, and each puts the global sink back when its loop ends. The routing benchmark builds a
 * whole app once, outside the timed loop, then sends the same invoke through it on each iteration.
 */
#include <benchmark/benchmark.h>

#include "framework/app.hpp"
#include "framework/log.hpp"

namespace {

using namespace quolm;

struct NullSink final : log::Sink {
  void write(log::Level, std::string_view, std::string_view) override {}
};

// A trace record while the log runs at info: only the level test should cost anything.
void BM_LogBelowLevel(benchmark::State& state) {
  log::set_sink(std::make_shared<NullSink>(), log::Level::kInfo);
  int value = 42;
  for (auto _ : state) {
    QUOLM_TRACE("quolm_desktop_app_lib::ipc::connector", "connect: attempt {} of {}", value, "pipe");
    benchmark::DoNotOptimize(value);
  }
  log::reset_sink();
}
BENCHMARK(BM_LogBelowLevel);

// The same record at info passes the level test, so this adds the work between that test and the
// empty sink.
void BM_LogAtLevel(benchmark::State& state) {
  log::set_sink(std::make_shared<NullSink>(), log::Level::kInfo);
  int value = 42;
  for (auto _ : state) {
    QUOLM_INFO("quolm_desktop_app_lib::ipc::connector", "connect: attempt {} of {}", value, "pipe");
  }
  log::reset_sink();
}
BENCHMARK(BM_LogAtLevel);

class Echo final : public framework::Plugin {
 public:
  std::string_view name() const override { return "http"; }
  // Compares the bare command, without the "plugin:http|" prefix used in the table, and resolves
  // before returning.
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope&) override {
    if (command != "fetch_send") return false;
    invoke.resolver.resolve(nullptr);
    return true;
  }
};

// One invoke through the permission table to a plugin handler, answered and delivered.
void BM_RouteInvokeToPlugin(benchmark::State& state) {
  auto main = std::make_shared<framework::LoopExecutor>();
  framework::PermissionTable table;
  for (int i = 0; i < 140; ++i) table.entries["plugin:filler|cmd" + std::to_string(i)] = {{"main"}, {}, true, {}};
  // The trailing 5 is the key of this command's entry in command_scopes below; the two must match.
  table.entries["plugin:http|fetch_send"] = {{"main"}, {}, true, 5};
  table.command_scopes[5] = {{nlohmann::json{{"url", "https://api.example/*"}}}, {}};
  framework::AppBuilder builder;
  builder.plugin(std::make_unique<Echo>()).permissions(std::move(table));
  auto app = std::move(*builder.build(main));
  auto view = std::make_shared<framework::Webview>("main", "main");
  std::size_t answered = 0;
  for (auto _ : state) {
    app->handle_invoke(app->make_invoke("plugin:http|fetch_send", nlohmann::json{{"rid", 12345}},
                                        framework::Caller{view, true, true},
                                        [&](framework::InvokeResponse) { ++answered; }));
    // Runs what the invoke queued on the loop inside the timed body, so work does not pile up
    // across iterations.
    main->run_pending();
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_RouteInvokeToPlugin);

}  // namespace

BENCHMARK_MAIN();
