/*
 * Runs one scripted page inside a real GTK host and hands back what the page reported. The host is
 * created from a manifest whose first window's address carries the query, then the application is
 * built on it, and the main loop blocks until a timer ends it. The page and this code meet in the
 * invoke handler: "done" stores the result and raises a flag that the polling timer reads. The
 * handler and both timers hold references to locals of this function, so they depend on the loop
 * running inside the same call.
 */
#include "tests/host/gui_harness.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "framework/args.hpp"
#include "manifest/manifest.hpp"

namespace quolm::host::testing {

ScenarioResult run_scenario(const ScenarioRun& run) {
  ScenarioResult out;
  HostOptions options;
  options.manifest = manifest::build_application_manifest(run.assets ? *run.assets : fixture_assets());
  // The query travels in the page address: "scenario=ready" becomes "index.html?scenario=ready".
  // This needs at least one window in the manifest.
  options.manifest.windows.front().url = "index.html?" + run.query;
  options.data_dir = run.data_dir;
  // Called after the manifest, address and data folder are set, so it can override them, and
  // before the options are moved into the host.
  if (run.configure_host) run.configure_host(options);
  auto created = GtkHost::create(std::move(options));
  if (!created) {
    ADD_FAILURE() << created.error().message;
    return out;
  }
  auto host = std::move(*created);
  GtkHost& h = *host;
  bool done = false;

  framework::AppBuilder builder;
  builder.invoke_handler([&](framework::Invoke& invoke) {
    if (invoke.command == "done") {
      const auto& args = std::get<nlohmann::json>(invoke.body);
      out.result = args.value("result", nlohmann::json());
      done = true;
      invoke.resolver.resolve(nullptr);
      return true;
    }
    if (invoke.command == "echo") {
      invoke.resolver.resolve(std::get<nlohmann::json>(invoke.body));
      return true;
    }
    if (invoke.command == "echo_bytes") {
      const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&invoke.body);
      if (!bytes) {
        invoke.resolver.reject_text("expected bytes");
        return true;
      }
      invoke.resolver.resolve(*bytes);
      return true;
    }
    if (invoke.command == "fail_with") {
      auto text = framework::read_arg<std::string>(invoke.body, invoke.command, "text");
      invoke.resolver.reject_text(text ? *text : text.error().message);
      return true;
    }
    // The built-in names above are matched first, so a scenario's own handler can't replace "done"
    // or "echo". False means that no handler took the command.
    return run.commands && run.commands(invoke, h);
  });
  if (run.configure_builder) run.configure_builder(builder);
  if (auto built = h.build(std::move(builder)); !built) {
    ADD_FAILURE() << built.error().message;
    return out;
  }
  if (run.before_run) run.before_run(h);

  // Checked on every main-loop turn: ends the loop once the page is done (and any extra wait).
  struct Watch {
    GtkHost* host;
    bool* done;
    const std::function<bool()>* extra;
    bool stopped = false;
  } watch{&h, &done, &run.also_wait_for};
  const guint idle = g_timeout_add(
      5,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        // The extra condition is asked only after "done", and an empty function counts as met.
        // `stopped` keeps exit from being requested again if the timer fires before the loop ends.
        if (!w->stopped && *w->done && (!*w->extra || (*w->extra)())) {
          w->stopped = true;
          w->host->exit(0);
        }
        return G_SOURCE_CONTINUE;
      },
      &watch);
  struct Deadline {
    GtkHost* host;
    bool fired = false;
  } deadline{&h};
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(run.deadline_seconds),
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Deadline*>(data);
        d->fired = true;
        d->host->exit(1);
        return G_SOURCE_REMOVE;
      },
      &deadline);
  h.run();
  g_source_remove(idle);
  // A deadline that fired has already removed its own source by returning G_SOURCE_REMOVE, and
  // removing an unknown id makes GLib complain. The polling source keeps itself alive, so it is
  // removed unconditionally.
  if (!deadline.fired) g_source_remove(timer);
  EXPECT_FALSE(deadline.fired) << "the page did not finish its scenario";
  // A page that sent "done" still counts as unfinished if the extra wait ran into the deadline.
  out.finished = done && !deadline.fired;
  return out;
}

}  // namespace quolm::host::testing
