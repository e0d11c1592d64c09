// Timed GUI measurements of the host against a bare WebKitGTK page in the same process. Run it
// under a display: tests/host/run-gui build/release/bench/host/host_page_bench
//   invoke round trip (page -> native -> page) vs a bare script-message echo in the same web view,
//   in short rotating batches timed by the native clock: median ratio over the rounds and its
//   quartiles; the bridge's own message through the bare echo splits the difference into the
//   host's share and the message's
//   first paint after start vs a bare WebKitGTK page
//   resident memory of this process and its web processes, host vs bare
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/process_memory.hpp"
#include "framework/host/gtk/host.hpp"
#include "manifest/manifest.hpp"

const quolm::manifest::AssetTable& bench_assets();

namespace {

using Clock = std::chrono::steady_clock;

using quolm::bench::tree_rss_kb;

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

struct HostRun {
  nlohmann::json result;
  double seconds = 0;
  long rss = 0;
};

HostRun run_host(const std::string& query, bool add_bare_handler) {
  HostRun out;
  const auto start = Clock::now();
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
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.result = std::get<nlohmann::json>(invoke.body)["result"];
    out.rss = tree_rss_kb();
    invoke.resolver.resolve(nullptr);
    host->exit(0);
    return true;
  });
  builder.setup([add_bare_handler](quolm::framework::App&) {
    if (!add_bare_handler) return;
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

struct BareRun {
  double seconds = 0;
  long rss = 0;
};

gboolean bare_done(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  webkit_script_message_reply_return_value(reply, value);
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return TRUE;
}

// The same document and style sheet, loaded by a plain web view with no host around it.
BareRun run_bare() {
  BareRun out;
  const auto start = Clock::now();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "painted", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::painted", G_CALLBACK(bare_done), loop);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
  gtk_widget_set_size_request(view, 340, 620);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><head><meta charset=UTF-8><style>#root{width:100vw;height:100vh}"
                            "</style></head><body><div id=root>fixture</div><script>requestAnimationFrame(() => "
                            "requestAnimationFrame(() => webkit.messageHandlers.painted.postMessage('x')))</script>"
                            "</body></html>",
                            "about:blank");
  g_main_loop_run(loop);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.rss = tree_rss_kb();
  gtk_widget_destroy(window);
  g_object_unref(context);
  g_object_unref(ucm);
  g_main_loop_unref(loop);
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
  auto bench = run_host("scenario=bench&rounds=300&batch=20", true);
  const double batch = bench.result.value("batch", 1.0);
  const double clock_ms = median(bench.result.value("clock_ms", std::vector<double>{}));
  const auto invoke_ms = per_call(bench.result.value("invoke_ms", std::vector<double>{}), clock_ms, batch);
  const auto bare_ms = per_call(bench.result.value("bare_ms", std::vector<double>{}), clock_ms, batch);
  const auto message_ms = per_call(bench.result.value("message_ms", std::vector<double>{}), clock_ms, batch);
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

  constexpr int kRuns = 5;
  double host_paint = 0, bare_paint = 0;
  long host_rss = 0, bare_rss = 0;
  for (int i = 0; i < kRuns; ++i) {
    auto h = run_host("scenario=paint", false);
    auto b = run_bare();
    host_paint += h.seconds;
    bare_paint += b.seconds;
    host_rss = std::max(host_rss, h.rss);
    bare_rss = std::max(bare_rss, b.rss);
  }
  std::printf("first paint: host %.1f ms, bare %.1f ms, ratio %.2f (goal <= 1.3)\n", host_paint / kRuns * 1000,
              bare_paint / kRuns * 1000, bare_paint > 0 ? host_paint / bare_paint : 0.0);
  std::printf("resident memory (process and web processes): host %ld kB, bare %ld kB, ratio %.2f\n", host_rss, bare_rss,
              bare_rss > 0 ? static_cast<double>(host_rss) / static_cast<double>(bare_rss) : 0.0);
  return 0;
}
