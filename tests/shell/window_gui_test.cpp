// The main window's rules in the real host under Xvfb: close hides, a focus loss hides once the
// show guard has passed, the normal mode snaps a moved window back, floating keeps its place.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "src/positioner.hpp"
#include "src/windows_management.hpp"
#include "tests/shell/shell_gui.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_capture.hpp"

namespace quolm::shell {
namespace {

using quolm::testing::kDriverDone;
using quolm::testing::on_main;
using quolm::testing::probe;
using quolm::testing::run_shell;
using quolm::testing::ShellRun;
using quolm::testing::wait_for;
using quolm::testing::WindowProbe;

// No window manager runs under Xvfb to move the focus: deliver GTK's focus event itself.
void send_focus(host::GtkHost& h, bool in) {
  on_main(h, [in] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      GtkWidget* widget = GTK_WIDGET(item->data);
      if (!gtk_widget_get_realized(widget)) continue;
      GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
      event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
      event->focus_change.send_event = TRUE;
      event->focus_change.in = in;
      gtk_widget_send_focus_change(widget, event);
      gdk_event_free(event);
    }
    g_list_free(toplevels);
    return true;
  });
}

void request_close(host::GtkHost& h) {
  on_main(h, [] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(item->data))) gtk_window_close(GTK_WINDOW(item->data));
    }
    g_list_free(toplevels);
    return true;
  });
}

void move_to(host::GtkHost& h, double x, double y) {
  on_main(h, [&h, x, y] {
    h.window("main")->set_position_logical(x, y);
    return true;
  });
}

auto at(std::int32_t x, std::int32_t y) {
  return [x, y](const WindowProbe& p) { return p.visible && p.x == x && p.y == y; };
}

bool has_line(const quolm::testing::LogCapture& logs, std::string_view text) {
  for (const auto& m : logs.messages("quolm_desktop_app_lib::windows_management")) {
    if (m == text) return true;
  }
  return false;
}

constexpr std::int32_t kCornerX = 1280 - 340 - 10;
constexpr std::int32_t kCornerY = 1024 - 620 - 10;

TEST(WindowGui, CloseHidesAndFocusLossHidesAfterTheGuard) {
  ShellRun run;
  run.setup = [](host::GtkHost& h) {
    ASSERT_TRUE(register_positioner(h.app().state()));
    init_app(gtk_shell_app(h));
  };
  run.driver = [](host::GtkHost& h) {
    ASSERT_TRUE(wait_for(h, at(kCornerX, kCornerY)).visible);

    // Within a second of the show the focus loss is ignored.
    send_focus(h, false);
    EXPECT_TRUE(probe(h).visible);

    // Past the guard it hides the window and records the hide time.
    on_main(h, [&h] {
      auto shown = h.app().state().try_get<WindowShowTime>();
      *shown->value.lock() = std::chrono::steady_clock::now() - std::chrono::seconds(2);
      return true;
    });
    send_focus(h, true);
    send_focus(h, false);
    EXPECT_FALSE(wait_for(h, [](const WindowProbe& p) { return !p.visible; }).visible);
    EXPECT_TRUE(on_main(h, [&h] { return h.app().state().try_get<WindowHideTime>()->value.lock()->has_value(); }));

    // A second launch brings it back; closing it only hides it: the window and the program stay.
    on_main(h, [&h] {
      on_second_instance(gtk_shell_app(h), {}, "");
      return true;
    });
    EXPECT_TRUE(wait_for(h, at(kCornerX, kCornerY)).visible);
    request_close(h);
    EXPECT_FALSE(wait_for(h, [](const WindowProbe& p) { return !p.visible; }).visible);
    EXPECT_TRUE(on_main(h, [&h] { return h.window("main") != nullptr; }));
  };
  EXPECT_EQ(run_shell(run), kDriverDone);
}

TEST(WindowGui, NormalModeSnapsBackFloatingKeepsItsPosition) {
  quolm::testing::LogCapture logs;
  ShellRun run;
  run.floating = true;
  run.setup = [](host::GtkHost& h) {
    ASSERT_TRUE(register_positioner(h.app().state()));
    init_app(gtk_shell_app(h));
  };
  run.driver = [&logs](host::GtkHost& h) {
    EXPECT_TRUE(wait_for(h, [](const WindowProbe& p) { return p.visible; }).decorated);

    // Floating: moved by the user, it stays; a focus loss does not hide it.
    move_to(h, 100, 120);
    EXPECT_TRUE(wait_for(h, at(100, 120)).visible);
    send_focus(h, false);
    const WindowProbe kept = probe(h);
    EXPECT_TRUE(kept.visible);
    EXPECT_EQ(kept.x, 100);
    EXPECT_EQ(kept.y, 120);

    // Back to the normal mode: frame off, placed again.
    on_main(h, [&h] {
      on_floating_window_changed(gtk_shell_app(h), "false");
      return true;
    });
    const WindowProbe normal = wait_for(h, at(kCornerX, kCornerY));
    EXPECT_FALSE(normal.decorated);
    EXPECT_EQ(normal.x, kCornerX);
    EXPECT_EQ(normal.y, kCornerY);

    // Normal: dragged away, it snaps back.
    move_to(h, 200, 220);
    EXPECT_TRUE(quolm::testing::eventually([&] { return has_line(logs, "Window moved while visible, repositioning"); },
                                           std::chrono::seconds(20)));
    const WindowProbe snapped = wait_for(h, at(kCornerX, kCornerY));
    EXPECT_EQ(snapped.x, kCornerX);
    EXPECT_EQ(snapped.y, kCornerY);
  };
  EXPECT_EQ(run_shell(run), kDriverDone);
}

}  // namespace
}  // namespace quolm::shell
