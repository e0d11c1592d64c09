// Screenshots of the main window's placement under Xvfb, for a person to look at:
//   quolm-shell-ui-demo OUT_DIR [tray|floating]   (run inside tests/host/run-gui; one host a process)
// tray.png: shown by a click on the (stand-in) tray icon, marked red, at the bottom of the screen;
// floating.png: the floating window where it was put. The fixture page stands in for the interface.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "src/tray.hpp"
#include "src/windows_management.hpp"
#include "tests/shell/shell_gui.hpp"

namespace {

using namespace quolm;

// The fixture page is transparent like the interface; give it a face for the picture.
void paint_page(host::GtkHost& h, const char* label) {
  testing::on_main(h, [label] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
      if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
      const std::string script = std::string("document.body.style.cssText = 'margin:0;height:100vh;background:#eef2ff;"
                                             "border:3px solid #2447c8;box-sizing:border-box;font:20px sans-serif;"
                                             "display:flex;align-items:center;justify-content:center';"
                                             "document.body.textContent = '") + label + "'; true";
      webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(child), script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
    g_list_free(toplevels);
    return true;
  });
  usleep(2000000);  // let it paint
}

void screenshot(host::GtkHost& h, const std::string& path, int mark_x, int mark_y) {
  testing::on_main(h, [&] {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    // The window has an alpha visual, which a capture of the root does not show: paste it in.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(item->data));
      if (!w || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      gint x = 0, y = 0;
      gdk_window_get_origin(w, &x, &y);
      const int width = gdk_window_get_width(w), height = gdk_window_get_height(w);
      if (GdkPixbuf* part = gdk_pixbuf_get_from_window(w, 0, 0, width, height)) {
        gdk_pixbuf_composite(part, shot, x, y, width, height, x, y, 1, 1, GDK_INTERP_NEAREST, 255);
        g_object_unref(part);
      }
    }
    g_list_free(toplevels);
    if (mark_x >= 0) {
      // The tray icon's 24-pixel square around the click point.
      GdkPixbuf* mark = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 24, 24);
      gdk_pixbuf_fill(mark, 0xe02020ff);
      gdk_pixbuf_copy_area(mark, 0, 0, 24, 24, shot, mark_x - 12, mark_y - 12);
      g_object_unref(mark);
    }
    gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return true;
  });
  std::printf("%s\n", path.c_str());
}

}  // namespace

const quolm::manifest::AssetTable& fixture_assets();

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : ".";
  const std::string mode = argc > 2 ? argv[2] : "tray";
  if (mode == "tray") {
    testing::SniHost area;
    testing::ShellRun run;
    run.setup = [](host::GtkHost& h) {
      (void)shell::register_positioner(h.app().state());
      (void)shell::create_tray(shell::gtk_shell_app(h));
      shell::init_app(shell::gtk_shell_app(h));
    };
    run.driver = [&](host::GtkHost& h) {
      area.line_starting("ITEM ");
      area.command("activate 1100 1012");  // hides the shown window
      area.command("activate 1100 1012");  // swallowed
      area.command("activate 1100 1012");  // shows it at the icon
      testing::wait_for(h, [](const testing::WindowProbe& p) { return p.visible && p.y == 1000 - 620; });
      paint_page(h, "main window at the tray icon");
      screenshot(h, out + "/tray.png", 1100, 1012);
    };
    testing::run_shell(run);
    return 0;
  }
  // The user switches the floating mode on, then puts the window somewhere.
  testing::ShellRun floating;
  floating.setup = [](host::GtkHost& h) {
    (void)shell::register_positioner(h.app().state());
    shell::init_app(shell::gtk_shell_app(h));
  };
  floating.driver = [&](host::GtkHost& h) {
    testing::on_main(h, [&h] {
      shell::on_floating_window_changed(shell::gtk_shell_app(h), "true");
      h.window("main")->set_position_logical(120, 80);
      return true;
    });
    testing::wait_for(h, [](const testing::WindowProbe& p) { return p.visible && p.x == 120 && p.y == 80; });
    usleep(1500000);  // the page's first load
    paint_page(h, "floating window at (120, 80)");
    screenshot(h, out + "/floating.png", -1, -1);
  };
  testing::run_shell(floating);
  return 0;
}
