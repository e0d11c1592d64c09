/*
 * Runs the window scenario against a GTK host and checks the results it gathered about the main
 * window. Two hooks are set before the run: one records window events and turns a close into a
 * hide, the other carries out the scenario's commands on the window and answers them, often with a
 * snapshot of its state. Both hooks capture the test's locals by reference, and the recorded
 * events are read only after the run has returned.
 */
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "tests/host/gui_harness.hpp"

namespace quolm::host {
namespace {

using testing::run_scenario;
using testing::ScenarioRun;

// The optional getters add their key only when they hold a value, so an absent key means the
// window had nothing to report, not zero.
nlohmann::json probe(Window& w) {
  nlohmann::json out = {{"visible", w.is_visible()}, {"decorated", w.is_decorated()}, {"scale", w.scale_factor()}};
  if (auto size = w.inner_size()) out["inner"] = {size->width, size->height};
  if (auto position = w.outer_position()) out["position"] = {position->x, position->y};
  if (auto m = w.current_monitor()) {
    out["work_area"] = {m->work_area_position.x, m->work_area_position.y, m->work_area_size.width,
                        m->work_area_size.height};
  }
  return out;
}

TEST(MainWindow, FollowsItsDefinitionAndTheShellsOperations) {
  std::vector<std::string> events;
  std::vector<std::pair<int, int>> moves;
  ScenarioRun scenario("scenario=window");
  scenario.before_run = [&](GtkHost& host) {
    host.on_window_event([&](Window& window, WindowEvent& event) {
      switch (event.kind) {
        case WindowEventKind::kCloseRequested:
          events.push_back("close-requested");
          // Hiding in place of closing keeps the window available to later commands, which look it
          // up by name and use it without a null check.
          event.prevent_close = true;
          window.hide();
          break;
        case WindowEventKind::kMoved:
          moves.emplace_back(event.position.x, event.position.y);
          break;
        case WindowEventKind::kFocused:
          events.push_back("focused");
          break;
        default:
          break;
      }
    });
  };
  // Returns true once a command has been answered, and false for an unknown name, with the
  // resolver left untouched.
  scenario.commands = [&](framework::Invoke& invoke, GtkHost& host) {
    Window* w = host.window("main");
    // This runs before the command is looked at, so even a command without arguments must carry a
    // JSON body; std::get throws otherwise.
    const auto& args = std::get<nlohmann::json>(invoke.body);
    if (invoke.command == "window_probe") {
      invoke.resolver.resolve(probe(*w));
    } else if (invoke.command == "window_show") {
      w->show();
      EXPECT_TRUE(w->set_focus());
      invoke.resolver.resolve(probe(*w));
    } else if (invoke.command == "window_focus_in") {
      // No window manager runs under Xvfb to hand out the focus: deliver GTK's focus event itself.
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item; item = item->next) {
        if (!gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        // Freeing the event also drops its reference to the GDK window, so it needs one of its
        // own; otherwise it would release the widget's.
        event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(item->data))));
        event->focus_change.send_event = TRUE;
        event->focus_change.in = TRUE;
        gtk_widget_send_focus_change(GTK_WIDGET(item->data), event);
        gdk_event_free(event);
      }
      g_list_free(toplevels);
      invoke.resolver.resolve(nullptr);
    } else if (invoke.command == "window_resize") {
      w->set_size_logical(args["width"].get<double>(), args["height"].get<double>());
      invoke.resolver.resolve(nullptr);
    } else if (invoke.command == "window_move") {
      w->set_position_logical(args["x"].get<double>(), args["y"].get<double>());
      invoke.resolver.resolve(nullptr);
    } else if (invoke.command == "window_close_request") {
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item; item = item->next) {
        // This requests a close as a title bar button would, so the delete event goes through the
        // close handler above.
        if (gtk_widget_get_visible(GTK_WIDGET(item->data))) gtk_window_close(GTK_WINDOW(item->data));
      }
      // Only the list nodes are freed; the windows still belong to GTK.
      g_list_free(toplevels);
      invoke.resolver.resolve(probe(*w));
    } else {
      return false;
    }
    return true;
  };
  auto run = run_scenario(scenario);
  ASSERT_TRUE(run.finished);
  const auto& r = run.result;
  EXPECT_EQ(r["initial"]["visible"], false);
  EXPECT_EQ(r["initial"]["decorated"], false);
  EXPECT_EQ(r["initial"]["inner"], (nlohmann::json{340, 620}));
  EXPECT_EQ(r["initial"]["scale"], 1.0);
  EXPECT_EQ(r["initial"]["work_area"], (nlohmann::json{0, 0, 1280, 1024}));
  EXPECT_EQ(r["shown"]["visible"], true);
  EXPECT_EQ(r["resized"], (nlohmann::json{260, 475}));
  EXPECT_EQ(r["reshown"]["visible"], true);  // the close handler kept the window
  EXPECT_EQ(r["hide"], nullptr);
  EXPECT_EQ(r["hidden"]["visible"], false);
  EXPECT_EQ(r["focus"].front(), true);
  // Searching the lists allows for other events and moves in between, so neither their number nor
  // their order matters.
  EXPECT_NE(std::find(events.begin(), events.end(), "close-requested"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "focused"), events.end());
  EXPECT_NE(std::find(moves.begin(), moves.end(), std::make_pair(100, 200)), moves.end());
}

}  // namespace
}  // namespace quolm::host
