// Timed GUI measurements of the host against a bare WebKitGTK page in the same process. Run it
// under a display: tests/host/run-gui build/release/bench/host/host_page_bench
//   invoke round trip (page -> native -> page) vs a bare script-message echo in the same web view,
//   in rotating blocks: median ratio over the blocks and its spread; the bridge's own message
//   through the bare echo splits the difference into the host's share and the message's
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

// a[i] / b[i] for each block, sorted.
std::vector<double> block_ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (b[i] > 0) ratios.push_back(a[i] / b[i]);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios;
}

}  // namespace

int main() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "host_page_bench: no display\n");
    return 1;
  }
  // Each block times every side back to back; a ratio is taken per block, so its spread shows
  // how much the machine's load moved between blocks.
  auto bench = run_host("scenario=bench&rounds=150&blocks=30", true);
  const auto invoke_ms = bench.result.value("invoke_ms", std::vector<double>{});
  const auto bare_ms = bench.result.value("bare_ms", std::vector<double>{});
  const auto message_ms = bench.result.value("message_ms", std::vector<double>{});
  const auto vs = block_ratios(invoke_ms, bare_ms);
  if (vs.empty()) {
    std::printf("invoke round trip: no timings\n");
  } else {
    std::printf(
        "invoke round trip: median %.4f ms, bare echo: median %.4f ms, ratio median %.2f (blocks %.2f-%.2f, "
        "%zu blocks; goal <= 1.1)\n",
        median(invoke_ms), median(bare_ms), median(vs), vs.front(), vs.back(), vs.size());
    const auto host = block_ratios(invoke_ms, message_ms);
    const auto message = block_ratios(message_ms, bare_ms);
    if (!host.empty() && !message.empty()) {
      std::printf(
          "  the bridge's message through the bare echo: median %.4f ms; its ratio to the bare echo %.2f "
          "(blocks %.2f-%.2f), the invoke's ratio to it %.2f (blocks %.2f-%.2f)\n",
          median(message_ms), median(message), message.front(), message.back(), median(host), host.front(),
          host.back());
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
