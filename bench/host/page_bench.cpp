// Timed GUI measurement of the host's invoke against a bare script message in the same web view.
// Run it under a display: tests/host/run-gui build/release/bench/host/host_page_bench
//   invoke round trip (page -> native -> page) vs a bare script-message echo in the same web view,
//   in short rotating batches timed by the native clock: median ratio over the rounds and its
//   quartiles; the bridge's own message through the bare echo splits the difference into the
//   host's share and the message's
// First paint and memory against a bare page are measured by bench/shell (each side a process of
// its own, started in alternating order), not here.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/host/gtk/host.hpp"
#include "manifest/manifest.hpp"

const quolm::manifest::AssetTable& bench_assets();

namespace {

gboolean bare_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// The page's clock counts whole milliseconds; a batch of round trips is timed by this one, as
// microseconds when its message arrives.
gboolean clock_now(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* now = jsc_value_new_number(jsc_value_get_context(value), static_cast<double>(g_get_monotonic_time()));
  webkit_script_message_reply_return_value(reply, now);
  g_object_unref(now);
  return TRUE;
}

// Runs the fixture page's scenario in the host until the page sends `done`; its result.
nlohmann::json run_host(const std::string& query) {
  nlohmann::json out;
  quolm::host::HostOptions options;
  options.manifest = quolm::manifest::build_application_manifest(bench_assets());
  options.manifest.windows.front().url = "index.html?" + query;
  options.manifest.windows.front().visible = true;
  auto host = std::move(*quolm::host::GtkHost::create(std::move(options)));
  quolm::framework::AppBuilder builder;
  builder.invoke_handler([&](quolm::framework::Invoke& invoke) {
    if (invoke.command == "echo") {
      invoke.resolver.resolve(std::get<nlohmann::json>(invoke.body));
      return true;
    }
    if (invoke.command != "done") return false;
    out = std::get<nlohmann::json>(invoke.body)["result"];
    invoke.resolver.resolve(nullptr);
    host->exit(0);
    return true;
  });
  builder.setup([](quolm::framework::App&) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
      if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
      auto* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(child));
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
      g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(bare_echo), nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "clock", nullptr);
      g_signal_connect(ucm, "script-message-with-reply-received::clock", G_CALLBACK(clock_now), nullptr);
    }
    g_list_free(toplevels);
  });
  (void)host->build(std::move(builder));
  host->run();
  return out;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// a[i] / b[i] for each round, sorted.
std::vector<double> round_ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (b[i] > 0) ratios.push_back(a[i] / b[i]);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios;
}

// One round trip's time in each round: the batch's time without the clock's own round trip.
std::vector<double> per_call(std::vector<double> batches, double clock_ms, double batch) {
  for (auto& ms : batches) ms = (ms - clock_ms) / batch;
  return batches;
}

double quartile(const std::vector<double>& sorted, int q) { return sorted[sorted.size() * q / 4]; }

}  // namespace

int main() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "host_page_bench: no display\n");
    return 1;
  }
  // Each round times a batch of every side back to back; a ratio is taken per round, so its
  // quartiles show how much the machine's load moved between rounds.
  const auto result = run_host("scenario=bench&rounds=300&batch=20");
  const double batch = result.value("batch", 1.0);
  const double clock_ms = median(result.value("clock_ms", std::vector<double>{}));
  const auto invoke_ms = per_call(result.value("invoke_ms", std::vector<double>{}), clock_ms, batch);
  const auto bare_ms = per_call(result.value("bare_ms", std::vector<double>{}), clock_ms, batch);
  const auto message_ms = per_call(result.value("message_ms", std::vector<double>{}), clock_ms, batch);
  const auto vs = round_ratios(invoke_ms, bare_ms);
  if (vs.empty()) {
    std::printf("invoke round trip: no timings\n");
  } else {
    std::printf(
        "invoke round trip: median %.4f ms, bare echo: median %.4f ms, ratio median %.3f (quartiles %.2f-%.2f, "
        "%zu rounds of %.0f; goal <= 1.1)\n",
        median(invoke_ms), median(bare_ms), median(vs), quartile(vs, 1), quartile(vs, 3), vs.size(), batch);
    const auto host = round_ratios(invoke_ms, message_ms);
    const auto message = round_ratios(message_ms, bare_ms);
    if (!host.empty() && !message.empty()) {
      std::printf(
          "  the bridge's message through the bare echo: median %.4f ms; its ratio to the bare echo %.3f "
          "(quartiles %.2f-%.2f), the invoke's ratio to it %.3f (quartiles %.2f-%.2f)\n",
          median(message_ms), median(message), quartile(message, 1), quartile(message, 3), median(host),
          quartile(host, 1), quartile(host, 3));
    }
  }
  return 0;
}
