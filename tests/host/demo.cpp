// quolm-host-demo: opens window `main` on the fixture page, shown, for screenshots and for
// driving the host with WebKitWebDriver.
//   quolm-host-demo [--automation] [--scenario NAME] [--hidden]
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/host/gtk/host.hpp"
#include "manifest/manifest.hpp"

const quolm::manifest::AssetTable& fixture_assets();

int main(int argc, char** argv) {
  using namespace quolm;
  host::HostOptions options;
  options.manifest = manifest::build_application_manifest(fixture_assets());
  std::string scenario = "ready";
  bool visible = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    if (std::strcmp(argv[i], "--hidden") == 0) visible = false;
    if (std::strcmp(argv[i], "--scenario") == 0 && i + 1 < argc) scenario = argv[++i];
  }
  options.manifest.windows.front().url = "index.html?scenario=" + scenario;
  auto created = host::GtkHost::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "quolm-host-demo: %s\n", created.error().message.c_str());
    return 1;
  }
  auto& h = **created;
  framework::AppBuilder builder;
  builder.invoke_handler([](framework::Invoke& invoke) {
    if (invoke.command != "done") return false;
    invoke.resolver.resolve(nullptr);
    return true;
  });
  builder.setup([&h, visible](framework::App&) {
    if (visible) h.window("main")->show();
  });
  h.on_window_event([&h](host::Window& window, host::WindowEvent& event) {
    // Closing the window ends the demo; the program proper hides it instead.
    if (event.kind == host::WindowEventKind::kCloseRequested && window.label() == "main") h.exit(0);
  });
  if (auto built = h.build(std::move(builder)); !built) {
    std::fprintf(stderr, "quolm-host-demo: %s\n", built.error().message.c_str());
    return 1;
  }
  return h.run();
}
