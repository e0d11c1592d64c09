#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/host/gtk/host.hpp"

const quolm::manifest::AssetTable& fixture_assets();

namespace quolm::host::testing {

// One run of the fixture page: the page plays the scenario named in `query` and ends it with the
// application command "done"; the loop stops there (or at the deadline, which fails the test).
struct ScenarioRun {
  explicit ScenarioRun(std::string q) : query(std::move(q)) {}
  std::string query;  // "scenario=invoke&port=1"
  // The page's files; the fixture page when none is given.
  const manifest::AssetTable* assets = nullptr;
  std::filesystem::path data_dir;
  // Extra application commands; return false for unknown ones.
  std::function<bool(framework::Invoke&, GtkHost&)> commands;
  // Changes the host's options (the manifest's permissions, say) before the host is made.
  std::function<void(HostOptions&)> configure_host;
  // Adds plugins to the application before it is built.
  std::function<void(framework::AppBuilder&)> configure_builder;
  // Runs after the application is built and before the loop.
  std::function<void(GtkHost&)> before_run;
  // Keeps the loop running after "done" until this holds (checked on every main-loop turn).
  std::function<bool()> also_wait_for;
  int deadline_seconds = 60;
};

struct ScenarioResult {
  bool finished = false;
  nlohmann::json result;
};

ScenarioResult run_scenario(const ScenarioRun& run);

}  // namespace quolm::host::testing
