/*
 * Runs one GUI scenario against the real host and hands back the loop's exit code. The setup hook
 * starts the driver thread, which works against the loop while this thread runs it, and its return
 * asks the loop to exit. A host that cannot be created or built adds a test failure and gives -1.
 */
#include "tests/shell/shell_gui.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/app.hpp"

namespace quolm::testing {

int run_shell(const ShellRun& run) {
  host::HostOptions options;
  options.manifest = manifest::build_application_manifest(fixture_assets());
  auto created = host::GtkHost::create(std::move(options));
  if (!created) {
    ADD_FAILURE() << created.error().message;
    return -1;
  }
  auto host = std::move(*created);
  host::GtkHost& h = *host;

  framework::AppBuilder builder;
  auto floating = std::make_shared<shell::FloatingWindowState>();
  *floating->value.lock() = run.floating;
  builder.manage(std::make_shared<shell::WindowShowTime>())
      .manage(std::make_shared<shell::WindowHideTime>())
      .manage(floating);
  if (run.configure) run.configure(builder);
  std::thread driver;
  std::atomic<bool> driver_done{false};
  builder.setup([&](framework::App&) {
    if (run.setup) run.setup(h);
    driver = std::thread([&] {
      if (run.driver) run.driver(h);
      driver_done = true;
      h.exit(kDriverDone);
    });
  });
  h.on_window_event([&h](host::Window& window, host::WindowEvent& event) {
    shell::handle_window_event(shell::gtk_shell_app(h), window, event);
  });
  if (auto built = h.build(std::move(builder)); !built) {
    ADD_FAILURE() << built.error().message;
    return -1;
  }
  // The ended flag is set before the join, because a driver may poll it before returning. The
  // driver's closure refers to locals of this function, so the join must also precede the return.
  const int code = h.run();
  *run.loop_ended = true;
  if (driver.joinable()) {
    // A loop that ended early leaves a driver waiting on it: keep answering until it is done.
    while (!driver_done) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      usleep(5000);
    }
    driver.join();
  }
  return code;
}

}  // namespace quolm::testing
