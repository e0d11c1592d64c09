// The tray against a stand-in notification area on a private session bus, with the real host:
// registration, clicks arriving as Activate(x, y), and "Quit" chosen through the exported menu.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/host/gtk/status_notifier.hpp"
#include "src/tray.hpp"
#include "src/windows_management.hpp"
#include "tests/shell/shell_gui.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_capture.hpp"

namespace quolm::shell {
namespace {

using quolm::testing::probe;
using quolm::testing::run_shell;
using quolm::testing::ShellRun;
using quolm::testing::SniHost;
using quolm::testing::wait_for;
using quolm::testing::WindowProbe;
using std::chrono::milliseconds;

TEST(TrayGui, ClicksShowAtTheIconAndQuitEndsWithZero) {
  SniHost area;
  std::string item;
  ShellRun run;
  run.setup = [&](host::GtkHost& h) {
    ASSERT_TRUE(register_positioner(h.app().state()));
    auto tray = create_tray(gtk_shell_app(h));
    ASSERT_TRUE(tray) << tray.error().message;
    init_app(gtk_shell_app(h));
  };
  bool quit_seen = false;
  auto ended = run.loop_ended;
  run.driver = [&](host::GtkHost& h) {
    item = area.line_starting("ITEM ");
    ASSERT_FALSE(item.empty());
    EXPECT_EQ(area.command("props"), "PROPS id=tray status=Active item_is_menu=0 menu=/MenuBar icon=32x32");

    // First show: no icon position known yet, so 10 pixels inside the bottom right (1280x1024 screen).
    WindowProbe first = wait_for(h, [](const WindowProbe& p) { return p.visible && p.x == 930 && p.y == 394; });
    EXPECT_TRUE(first.visible);
    EXPECT_EQ(first.x, 930);
    EXPECT_EQ(first.y, 394);

    // A click on the shown window hides it; the next one within 300 ms is swallowed; the third
    // shows it centred above the icon (a 24-pixel square around the click point).
    EXPECT_EQ(area.command("activate 640 1010"), "ACTIVATED");
    EXPECT_FALSE(wait_for(h, [](const WindowProbe& p) { return !p.visible; }).visible);
    EXPECT_EQ(area.command("activate 640 1010"), "ACTIVATED");
    EXPECT_FALSE(probe(h).visible);
    EXPECT_EQ(area.command("activate 640 1010"), "ACTIVATED");
    WindowProbe at_icon = wait_for(h, [](const WindowProbe& p) { return p.visible && p.x == 470 && p.y == 378; });
    EXPECT_TRUE(at_icon.visible);
    EXPECT_EQ(at_icon.x, 470);  // 640 - 340 / 2
    EXPECT_EQ(at_icon.y, 378);  // 998 - 620

    // The right button belongs to the host's menu: nothing happens to the window.
    EXPECT_EQ(area.command("context 640 1010"), "CONTEXT");
    EXPECT_TRUE(probe(h).visible);

    const std::string quit = area.command("menu-click Quit");
    quit_seen = quit.starts_with("CLICKED");
    EXPECT_FALSE(quit.ends_with(" gone")) << "the menu's call is answered before the loop ends";
    (void)quolm::testing::eventually([&] { return ended->load(); });
  };
  EXPECT_EQ(run_shell(run), 0);
  EXPECT_TRUE(quit_seen);
}

TEST(TrayGui, CreationFailsWithoutAWatcherOrWithoutAHost) {
  {
    // No notification area on this bus at all.
    host::NotifierOptions options;
    options.id = "tray";
    auto created = host::StatusNotifier::create(options);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, static_cast<int>(host::TrayCode::kNoWatcher));
  }
  {
    SniHost watcher_only({"--no-host"});
    host::NotifierOptions options;
    options.id = "tray";
    auto created = host::StatusNotifier::create(options);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code, static_cast<int>(host::TrayCode::kNoHost));
  }
  // Through the shell: the failure comes back to the setup hook and the window still shows.
  ShellRun run;
  bool failed = false;
  run.setup = [&](host::GtkHost& h) {
    failed = !create_tray(gtk_shell_app(h));
    init_app(gtk_shell_app(h));
  };
  run.driver = [&](host::GtkHost& h) {
    EXPECT_TRUE(wait_for(h, [](const WindowProbe& p) { return p.visible; }).visible);
  };
  EXPECT_EQ(run_shell(run), quolm::testing::kDriverDone);
  EXPECT_TRUE(failed);
}

// A handler that throws is the item's fault, not the bus's: each call is answered once, the
// failure leaves one line, and the item goes on answering.
TEST(TrayGui, AFailingHandlerLeavesOneLineAndTheItemGoesOn) {
  SniHost area;
  quolm::testing::LogCapture logs;
  std::unique_ptr<host::StatusNotifier> item;
  ShellRun run;
  run.setup = [&](host::GtkHost&) {
    host::NotifierOptions options;
    options.id = "tray";
    options.menu.push_back({"quit", "Quit", true});
    options.on_activate = [](std::int32_t, std::int32_t) { throw std::runtime_error("click broke"); };
    options.on_menu_item = [](std::string_view) { throw std::runtime_error("quit broke"); };
    auto created = host::StatusNotifier::create(std::move(options));
    ASSERT_TRUE(created) << created.error().message;
    item = std::move(*created);
  };
  const std::string target = "quolm_framework::host::tray";
  run.driver = [&](host::GtkHost& h) {
    ASSERT_FALSE(area.line_starting("ITEM ").empty());
    EXPECT_EQ(area.command("activate 640 1010"), "ACTIVATED");
    const std::string quit = area.command("menu-click Quit");
    EXPECT_TRUE(quit.starts_with("CLICKED ") && !quit.ends_with(" gone")) << quit;
    EXPECT_TRUE(quolm::testing::eventually([&] { return logs.lines(target).size() >= 2; }));
    EXPECT_EQ(area.command("activate 640 1010"), "ACTIVATED");
    EXPECT_EQ(area.command("props"), "PROPS id=tray status=Active item_is_menu=0 menu=/MenuBar icon=0x0");
    quolm::testing::on_main(h, [&] {
      item.reset();
      return true;
    });
  };
  EXPECT_EQ(run_shell(run), quolm::testing::kDriverDone);
  EXPECT_EQ(logs.lines(target), (std::vector<std::string>{"ERROR tray: the click handler failed: click broke",
                                                          "ERROR tray: the menu item quit failed: quit broke",
                                                          "ERROR tray: the click handler failed: click broke"}));
}

}  // namespace
}  // namespace quolm::shell
