// The shortcut blocker in a real web view: real key and button events go through GTK into WebKit,
// and the page's own listener (registered after the blocker's) reports what was cancelled.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "prevent-default/prevent_default.hpp"
#include "tests/shell/shell_gui.hpp"

// Xlib's macros (None, Bool, Status) clash with C++ headers: it comes last.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace quolm::prevent_default {
namespace {

using quolm::testing::kDriverDone;
using quolm::testing::on_main;
using quolm::testing::run_shell;
using quolm::testing::ShellRun;

constexpr unsigned kNone = 0, kCtrl = 1, kShift = 2, kAlt = 4;

WebKitWebView* main_view() {
  WebKitWebView* view = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item && !view; item = item->next) {
    GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(toplevels);
  return view;
}

// Runs a script in the page and returns its value as JSON text ("" on failure). Thread: driver.
std::string eval(host::GtkHost& h, const std::string& script) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto result = done->get_future();
  h.executor()->post([script, done] {
    WebKitWebView* view = main_view();
    if (!view) return done->set_value("");
    auto* keep = new std::shared_ptr<std::promise<std::string>>(done);
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::string>>> promise(
              static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
          std::string text;
          if (value) {
            char* json = jsc_value_to_json(value, 0);
            text = json ? json : "";
            g_free(json);
            g_object_unref(value);
          }
          (*promise)->set_value(text);
        },
        keep);
  });
  return result.get();
}

// The view shows about:blank first: the application's own page, loaded.
constexpr const char* kPageLoaded =
    "location.href.startsWith('quolm://localhost/') && document.readyState === 'complete'";

// Polls the page until `script` gives `want` (a loaded machine may take long to start the page).
bool eventually(host::GtkHost& h, const std::string& script, const std::string& want) {
  std::string last;
  const bool held = quolm::testing::eventually(
      [&] {
        last = eval(h, script);
        return last == want;
      },
      std::chrono::seconds(45), std::chrono::milliseconds(10));
  if (!held) ADD_FAILURE() << script << " gave " << last << ", not " << want;
  return held;
}

// Real input through the X server (XTest): the same road a user's keys and clicks take.
Display* x_display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

void focus_view() {
  WebKitWebView* view = main_view();
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // No window manager runs under Xvfb to hand out the focus.
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(x_display(), gdk_x11_window_get_xid(gtk_widget_get_window(toplevel)), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

void fake_key(KeySym sym, bool down) {
  XTestFakeKeyEvent(x_display(), XKeysymToKeycode(x_display(), sym), down ? True : False, CurrentTime);
}

void press(host::GtkHost& h, KeySym sym, unsigned modifiers) {
  on_main(h, [sym, modifiers] {
    focus_view();
    const std::pair<unsigned, KeySym> mods[] = {{kCtrl, XK_Control_L}, {kShift, XK_Shift_L}, {kAlt, XK_Alt_L}};
    for (auto [bit, key] : mods) {
      if (modifiers & bit) fake_key(key, true);
    }
    fake_key(sym, true);
    fake_key(sym, false);
    for (auto [bit, key] : mods) {
      if (modifiers & bit) fake_key(key, false);
    }
    XFlush(x_display());
    return true;
  });
}

void right_click(host::GtkHost& h) {
  on_main(h, [] {
    focus_view();
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_view())), &x, &y);
    XTestFakeMotionEvent(x_display(), -1, x + 60, y + 60, CurrentTime);
    XSync(x_display(), False);
    return true;
  });
  // The pointer is over the page before the button goes down.
  eventually(h, "window.pointer_in", "true");
  on_main(h, [] {
    XTestFakeButtonEvent(x_display(), 3, True, CurrentTime);
    XTestFakeButtonEvent(x_display(), 3, False, CurrentTime);
    XFlush(x_display());
    return true;
  });
}

struct Key {
  const char* name;
  KeySym sym;
  unsigned modifiers;
  bool blocked;
};

const Key kKeys[] = {
    {"F5", XK_F5, kNone, true},
    {"ctrl+F5", XK_F5, kCtrl, true},
    {"shift+F5", XK_F5, kShift, true},
    {"alt+F5", XK_F5, kAlt, false},
    {"ctrl+r", XK_r, kCtrl, true},
    {"ctrl+shift+i (the page sees I)", XK_i, kCtrl | kShift, true},
    {"ctrl+alt+shift+i", XK_i, kCtrl | kShift | kAlt, false},
    {"ctrl+shift+g (the page sees G)", XK_g, kCtrl | kShift, true},
    {"ctrl+f", XK_f, kCtrl, true},
    {"F3", XK_F3, kNone, true},
    {"F7", XK_F7, kNone, true},
    {"ctrl+p", XK_p, kCtrl, true},
    {"ctrl+u", XK_u, kCtrl, true},
    {"ctrl+j", XK_j, kCtrl, true},
    {"ctrl+o", XK_o, kCtrl, true},
    {"a", XK_a, kNone, false},
    {"F12", XK_F12, kNone, false},
    {"Tab", XK_Tab, kNone, false},
};

// Presses every key of the table and a right click; returns per key whether the page saw it
// cancelled, and whether WebKit went on to offer its context menu.
struct Outcome {
  std::vector<std::string> keys;  // as the page saw them
  std::vector<bool> cancelled;
  int context_menus = 0;
  std::string page_menus;  // the page's contextmenu events: whether each was cancelled
};

Outcome play(bool with_blocker) {
  Outcome out;
  ShellRun run;
  if (with_blocker) run.configure = [](framework::AppBuilder& b) { b.plugin(init()); };
  auto menus = std::make_shared<int>(0);
  run.setup = [](host::GtkHost& h) { h.window("main")->show(); };
  run.driver = [&out, menus](host::GtkHost& h) {
    ASSERT_TRUE(eventually(h, kPageLoaded, "true"));
    on_main(h, [menus] {
      g_signal_connect(main_view(), "context-menu",
                       G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                      gpointer data) -> gboolean {
                         ++*static_cast<int*>(data);
                         return TRUE;  // no menu on screen
                       }),
                       menus.get());
      return true;
    });
    ASSERT_EQ(eval(h,
                   "window.seen = []; window.addEventListener('keydown', (e) => {"
                   " if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) window.seen.push([e.key, e.defaultPrevented]); });"
                   " window.pointer_in = false; window.addEventListener('mousemove', () => { window.pointer_in = true; });"
                   " window.menus = []; window.addEventListener('contextmenu', (e) => window.menus.push(e.defaultPrevented));"
                   " true"),
              "true");
    right_click(h);
    EXPECT_TRUE(eventually(h, "window.menus.length", "1"));
    for (const auto& k : kKeys) press(h, k.sym, k.modifiers);
    // The page's answers come back over the same ordered channel as the view's menu request, so
    // once every key has been seen a menu request would have arrived.
    ASSERT_TRUE(eventually(h, "window.seen.length", std::to_string(std::size(kKeys))));
    for (const auto& v : nlohmann::json::parse(eval(h, "window.seen"))) {
      out.keys.push_back(v[0].get<std::string>());
      out.cancelled.push_back(v[1].get<bool>());
    }
    out.context_menus = on_main(h, [menus] { return *menus; });
    out.page_menus = eval(h, "window.menus");
  };
  EXPECT_EQ(run_shell(run), kDriverDone);
  return out;
}

// Each case runs in a process (and an X server) of its own: one host per process.
TEST(PreventDefaultGui, BlocksTheListedKeysAndTheContextMenuOnly) {
  const Outcome blocked = play(true);
  ASSERT_EQ(blocked.cancelled.size(), std::size(kKeys));
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    EXPECT_EQ(blocked.cancelled[i], kKeys[i].blocked) << kKeys[i].name << " seen as " << blocked.keys[i];
  }
  EXPECT_EQ(blocked.page_menus, "[true]");
  EXPECT_EQ(blocked.context_menus, 0);
}

TEST(PreventDefaultGui, WithoutTheBlockerNothingIsCancelledAndTheMenuOpens) {
  const Outcome open = play(false);
  ASSERT_EQ(open.cancelled.size(), std::size(kKeys));
  for (std::size_t i = 0; i < std::size(kKeys); ++i) EXPECT_FALSE(open.cancelled[i]) << kKeys[i].name;
  EXPECT_EQ(open.page_menus, "[false]");
  EXPECT_EQ(open.context_menus, 1);
}

// The web view names a shifted Tab "Unidentified" under this keymap, so the real key cannot show
// the rule; the page-level event does.
TEST(PreventDefaultGui, ShiftTabIsCancelledTabIsNot) {
  ShellRun run;
  run.configure = [](framework::AppBuilder& b) { b.plugin(init()); };
  run.setup = [](host::GtkHost& h) { h.window("main")->show(); };
  run.driver = [](host::GtkHost& h) {
    ASSERT_TRUE(eventually(h, kPageLoaded, "true"));
    const std::string probe =
        "[false, true].map((shiftKey) => { const e = new KeyboardEvent('keydown', {key: 'Tab', shiftKey, "
        "cancelable: true}); window.dispatchEvent(e); return e.defaultPrevented; })";
    EXPECT_EQ(eval(h, probe), "[false,true]");
  };
  EXPECT_EQ(run_shell(run), kDriverDone);
}

}  // namespace
}  // namespace quolm::prevent_default
