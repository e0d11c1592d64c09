/*
 * Checks the tray's rules without a desktop: events go straight into the handlers, and a fake app
 * and window record the operations, exits and tray description that result. What a click does
 * depends on the window's flags and on the states in app.states, namely the floating mode, the
 * show and hide times and the positioner. Time is the fake's own clock, which moves only when a
 * test advances it, so the 300 ms limit can be hit exactly.
 */
#include "src/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/positioner.hpp"
#include "src/windows_management.hpp"
#include "tests/fakes/fake_shell_app.hpp"
#include "tests/support/log_capture.hpp"

namespace quolm::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quolm::testing::FakeShellApp;
using quolm::testing::FakeWindow;
using quolm::testing::LogCapture;
using quolm::testing::ProcessEnded;
using std::chrono::milliseconds;

constexpr TrayRect kIcon{1800, 1050, 24, 24};
// A 340 by 620 window centred above kIcon: x is 1800 + 12 - 340 / 2 = 1642 and y is 1050 - 620 =
// 430.
constexpr std::string_view kAtIcon = "move:1642,430";

// The defaults describe the one event that is acted on, a left button release, at the centre of
// kIcon (1800 + 12, 1050 + 12). Tests change just the part they are about.
TrayIconEvent click(TrayEventKind kind = TrayEventKind::kClick, MouseButton button = MouseButton::kLeft,
                    MouseButtonState state = MouseButtonState::kUp) {
  TrayIconEvent e;
  e.kind = kind;
  e.button = button;
  e.state = state;
  e.position = {1812, 1062};
  e.rect = kIcon;
  return e;
}

// Starts each test with an unfloated window, the window states and a positioner that has not been
// told an icon position. app.main points at the window member, which is declared before app and so
// outlives it.
class TrayClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    app.main = &window;
    app.manage_window_states();
    ASSERT_TRUE(register_positioner(*app.states));
  }
  // These helpers look the state up at every call because some tests replace the whole registry.
  // They dereference the result unchecked, so the state must be registered first.
  void set_floating(bool on) { *app.states->try_get<FloatingWindowState>()->value.lock() = on; }
  std::optional<SteadyInstant> show_time() { return *app.states->try_get<WindowShowTime>()->value.lock(); }
  std::optional<SteadyInstant> hide_time() { return *app.states->try_get<WindowHideTime>()->value.lock(); }
  void set_hide_time(std::optional<SteadyInstant> value) {
    *app.states->try_get<WindowHideTime>()->value.lock() = value;
  }
  std::optional<TrayRect> told_rect() { return app.states->try_get<Positioner>()->tray_rect(); }

  LogCapture logs;
  FakeWindow window;
  FakeShellApp app;
};

// Each entry differs from the handled click in one respect: state, button or kind. Even the icon's
// rectangle must not reach the positioner from an ignored event.
TEST_F(TrayClicks, OnlyTheLeftButtonsReleaseIsHandled) {
  const TrayIconEvent ignored[] = {
      click(TrayEventKind::kClick, MouseButton::kLeft, MouseButtonState::kDown),
      click(TrayEventKind::kClick, MouseButton::kRight, MouseButtonState::kUp),
      click(TrayEventKind::kClick, MouseButton::kMiddle, MouseButtonState::kUp),
      click(TrayEventKind::kDoubleClick),
      click(TrayEventKind::kEnter),
      click(TrayEventKind::kMove),
      click(TrayEventKind::kLeave),
  };
  for (const auto& e : ignored) {
    handle_tray_icon_event(app, e);
    EXPECT_THAT(window.ops, IsEmpty());
    EXPECT_FALSE(told_rect());
  }
}

// Minimised is looked at before visible: a window that is both is restored, not hidden. Floating
// mode does not stop showing or hiding, but it leaves out the move and keeps the icon's rectangle
// from the positioner; in normal mode even a swallowed click passes the rectangle on.
TEST_F(TrayClicks, ReleaseShowsHidesSwallowsOrRestores) {
  struct Case {
    const char* name;
    bool visible;
    bool focused;
    bool minimized;
    bool floating;
    // Age of the hide time when the click comes. The limit is exclusive: 299 ms is swallowed, 300
    // ms shows the window. A negative age puts the hide time in the future, which also counts as
    // too recent.
    std::optional<milliseconds> hidden_ago;
    std::vector<std::string> want_ops;
    bool want_show_time;
    // A swallowed click clears the hide time, while a click that shows the window leaves it as it
    // was.
    bool want_hide_time;  // after the click
    bool want_rect_told;
  };
  const std::string at_icon(kAtIcon);
  const Case cases[] = {
      {"hidden: shown at the icon", false, false, false, false, std::nullopt,
       {"unminimize", "show", "focus", at_icon}, true, false, true},
      {"shown: hidden", true, true, false, false, std::nullopt, {"hide"}, false, true, true},
      {"hidden 299 ms ago: swallowed", false, false, false, false, milliseconds(299), {}, false, false, true},
      {"hidden 300 ms ago: shown, hide time kept", false, false, false, false, milliseconds(300),
       {"unminimize", "show", "focus", at_icon}, true, true, true},
      {"clock behind the hide time: swallowed", false, false, false, false, milliseconds(-1000), {}, false, false,
       true},
      {"minimised: restored where it was", false, false, true, false, std::nullopt,
       {"unminimize", "show", "focus"}, true, false, true},
      {"minimised while floating", true, false, true, true, std::nullopt, {"unminimize", "show", "focus"}, true,
       false, false},
      {"hidden but focused: not shown, still placed", false, true, false, false, std::nullopt, {at_icon}, false,
       false, true},
      {"floating and hidden: shown where it was", false, false, false, true, std::nullopt,
       {"unminimize", "show", "focus"}, true, false, false},
      {"floating and shown: hidden", true, false, false, true, std::nullopt, {"hide"}, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry for each row, since the times and rectangle left by the previous click
    // would change the outcome of the next.
    app.states = std::make_unique<framework::StateRegistry>();
    app.manage_window_states();
    ASSERT_TRUE(register_positioner(*app.states));
    set_floating(c.floating);
    // Assigning over the member resets the flags and recorded operations but keeps its address, so
    // app.main stays valid.
    window = FakeWindow{};
    window.visible = c.visible;
    window.focused = c.focused;
    window.minimized = c.minimized;
    if (c.hidden_ago) set_hide_time(app.clock - *c.hidden_ago);
    handle_tray_icon_event(app, click());
    EXPECT_EQ(window.ops, c.want_ops);
    EXPECT_EQ(show_time().has_value(), c.want_show_time);
    EXPECT_EQ(hide_time().has_value(), c.want_hide_time);
    EXPECT_EQ(told_rect().has_value(), c.want_rect_told);
  }
}

// With the hide at time 0, the click at 120 ms is swallowed and clears the hide time. The click at
// 170 ms is still within 300 ms of the hide, yet it shows the window because there is no time left
// to compare with.
TEST_F(TrayClicks, ClickThatHidesTheWindowIsSwallowedOnceThenTheNextShowsIt) {
  window.visible = true;
  window.focused = true;
  handle_tray_icon_event(app, click());
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(hide_time(), app.clock);

  app.advance(milliseconds(120));
  // Focus is taken away by hand, because a hidden window that still has focus would be placed but
  // not shown.
  window.focused = false;
  window.ops.clear();
  handle_tray_icon_event(app, click());
  EXPECT_THAT(window.ops, IsEmpty());
  EXPECT_FALSE(hide_time());  // the swallow clears it

  app.advance(milliseconds(50));
  handle_tray_icon_event(app, click());
  EXPECT_TRUE(window.visible);
  EXPECT_THAT(window.ops_starting("move:"), ElementsAre(std::string(kAtIcon)));
}

// The new registry drops the positioner that SetUp registered. The click must still place the
// window, at 1570,410 instead of above the icon, and log why.
TEST_F(TrayClicks, WithoutAPositionerTheWindowFallsBackToTheCorner) {
  app.states = std::make_unique<framework::StateRegistry>();
  app.manage_window_states();
  handle_tray_icon_event(app, click());
  EXPECT_THAT(window.ops_starting("move:"), ElementsAre("move:1570,410"));
  EXPECT_THAT(logs.messages("quolm_desktop_app_lib::tray"),
              ElementsAre("tray click: Moving window to TrayCenter (floating disabled)",
                          "tray click: TrayCenter unavailable, using fallback position"));
}

// Only the positioner is registered here. The missing state is logged and the window still goes to
// the icon, as with floating off.
TEST_F(TrayClicks, MissingFloatingStateCountsAsNormalMode) {
  app.states = std::make_unique<framework::StateRegistry>();
  ASSERT_TRUE(register_positioner(*app.states));
  handle_tray_icon_event(app, click());
  EXPECT_THAT(window.ops_starting("move:"), ElementsAre(std::string(kAtIcon)));
  EXPECT_THAT(logs.messages("quolm_desktop_app_lib::tray"), ::testing::Contains("tray: FloatingWindowState not available"));
}

// The id is compared exactly: other capitals, a trailing space or an empty id do nothing.
TEST(TrayMenu, OnlyQuitEndsTheProgramWithZero) {
  FakeShellApp app;
  for (std::string_view id : {"Quit", "quit ", "", "tray", "QUIT"}) handle_tray_menu_event(app, id);
  EXPECT_THAT(app.exits, IsEmpty());
  handle_tray_menu_event(app, "quit");
  EXPECT_THAT(app.exits, ElementsAre(0));
}

TEST(TrayCreation, OneQuitItemAndACopyOfTheDefaultIcon) {
  FakeShellApp app;
  // Two pixels by one at four bytes each make the eight bytes of RGBA data.
  app.icon = TrayImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_TRUE(create_tray(app));
  ASSERT_TRUE(app.tray);
  const TraySpec& spec = *app.tray;
  EXPECT_EQ(spec.id, "tray");
  ASSERT_EQ(spec.menu.size(), 1u);
  EXPECT_EQ(spec.menu[0].id, "quit");
  EXPECT_EQ(spec.menu[0].text, "Quit");
  EXPECT_TRUE(spec.menu[0].enabled);
  EXPECT_EQ(spec.icon.rgba, app.icon->rgba);
  EXPECT_TRUE(spec.icon_as_template);
  // The left click is kept for the click handler, so it must not open the menu.
  EXPECT_FALSE(spec.menu_on_left_click);
  // The handlers are the rules above.
  spec.on_menu_event("quit");
  EXPECT_THAT(app.exits, ElementsAre(0));
}

// A tray that cannot be created is an ordinary error, passed to the caller with its message
// unchanged. A missing default icon gives no result at all: the fake throws ProcessEnded where the
// program would end.
TEST(TrayCreation, FailureIsReturnedAndAMissingIconEndsTheProcess) {
  FakeShellApp app;
  app.tray_failure = Error{101, "no StatusNotifierWatcher on the session bus"};
  auto created = create_tray(app);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "no StatusNotifierWatcher on the session bus");

  app.icon.reset();
  EXPECT_THROW((void)create_tray(app), ProcessEnded);
}

}  // namespace
}  // namespace quolm::shell
