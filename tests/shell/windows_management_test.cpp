/*
 * Runs the window rules against a fake app and a fake window that records calls as texts such as
 * "move:1570,410", so the tests check both what was called and in which order. The WindowRules
 * fixture joins the two and registers the window states; a test then sets monitor, size,
 * visibility or state, calls a rule, and reads back the recorded calls, the stored times and the
 * log lines. Time comes from app.clock, so limits are tested to the millisecond without waiting.
 * Tables of cases share one window, so the recorded calls must be cleared between cases. The last
 * test works on the Positioner directly, without the app.
 */
#include "src/windows_management.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/positioner.hpp"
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
using quolm::testing::work_area;
using std::chrono::milliseconds;

// Placement messages and start-up messages carry different log targets; the tests filter by these,
// so a message moved to the other target counts as missing.
constexpr std::string_view kWm = "quolm_desktop_app_lib::windows_management";
constexpr std::string_view kSetup = "quolm_desktop_app_lib::setup";

// The leading :: is needed: inside quolm, plain "testing" would find quolm::testing instead of
// GoogleTest.
class WindowRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app holds only a pointer to the window. The window is declared before the app, so it is
    // destroyed after it.
    app.main = &window;
    app.manage_window_states();
  }
  // The lock guard is a temporary that lives until the end of the statement, so the write happens
  // under the lock. The state must be registered: the result of try_get is not checked here.
  void set_floating(bool on) { *app.states->try_get<FloatingWindowState>()->value.lock() = on; }
  std::optional<SteadyInstant> show_time() { return *app.states->try_get<WindowShowTime>()->value.lock(); }
  std::optional<SteadyInstant> hide_time() { return *app.states->try_get<WindowHideTime>()->value.lock(); }
  // Registers the positioner on first use. SetUp leaves it out on purpose of this helper, so a
  // test that never calls it runs without one, and a test that replaces app.states gets a new one.
  Positioner& positioner() {
    if (!app.states->try_get<Positioner>()) {
      EXPECT_TRUE(register_positioner(*app.states));
    }
    return *app.states->try_get<Positioner>();
  }
  // The event object is dropped after the call; a test that has to read prevent_close must build
  // its own event.
  void event(host::WindowEventKind kind) {
    host::WindowEvent e(kind);
    handle_window_event(app, window, e);
  }

  LogCapture logs;
  FakeWindow window;
  FakeShellApp app;
};

TEST_F(WindowRules, SizesTheWindowToItsWorkArea) {
  struct Case {
    const char* name;
    host::Monitor monitor;
    host::PhysicalSize inner;
    std::vector<std::string> want_sizes;
    std::vector<std::string> want_info;
  };
  // The height limit is the work area less 50 physical pixels, whatever the scale. At 200 %, 1000
  // - 50 = 950 is below 620 * 2 = 1240, so the logical height becomes 950 / 2 = 475 and the width
  // 340 * 475 / 620 = 260, rounded down. A height of 670 leaves exactly 620, which still fits; 669
  // leaves 619 and gives a width of 339. A work area of 30 would leave -20, which ends as 0x0 and
  // not as a negative size.
  const Case cases[] = {
      {"too tall at 200 %: 1240 > 950",
       work_area(0, 0, 1920, 1000, 2.0),
       {680, 1240},
       {"size:260x475"},
       {"Window too large for screen (scale: 200%), scaling down from 340x620 to 260x475",
        "Resizing window to fit screen: 260x475"}},
      {"N equal to A keeps the base size", work_area(0, 0, 1920, 670, 1.0), {340, 620}, {}, {}},
      {"one pixel short scales down", work_area(0, 0, 1920, 669, 1.0), {340, 620}, {"size:339x619"},
       {"Window too large for screen (scale: 100%), scaling down from 340x620 to 339x619",
        "Resizing window to fit screen: 339x619"}},
      {"620 high of another width is left alone", work_area(0, 0, 1920, 1040, 1.0), {500, 620}, {}, {}},
      {"a scaled-down window returns to the base size", work_area(0, 0, 1920, 1040, 1.0), {260, 475}, {"size:340x620"},
       {"Resetting window to base size: 340x620"}},
      {"work area under the reserve", work_area(0, 0, 1920, 30, 1.0), {340, 620}, {"size:0x0"},
       {"Window too large for screen (scale: 100%), scaling down from 340x620 to 0x0",
        "Resizing window to fit screen: 0x0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.ops.clear();
    logs.clear();
    window.monitor = c.monitor;
    window.inner = c.inner;
    position_main_window(app, window);
    EXPECT_EQ(window.ops_starting("size:"), c.want_sizes);
    std::vector<std::string> info;
    // Other levels and targets are left out, so a failed tray move, for instance, does not disturb
    // the comparison of the size messages.
    for (const auto& r : logs.records()) {
      if (r.level == log::Level::kInfo && r.target == kWm) info.push_back(r.message);
    }
    EXPECT_EQ(info, c.want_info);
  }
}

TEST_F(WindowRules, PlacesAtTheTrayIconElseTenPixelsInsideTheBottomRight) {
  struct Case {
    const char* name;
    host::Monitor monitor;
    host::PhysicalSize outer;
    std::optional<TrayRect> tray;
    std::string want_move;
  };
  // Results are logical pixels. The corner is 1920 - 340 - 10 = 1570 and 1040 - 620 - 10 = 410; at
  // 150 % all sizes are divided by 1.5 first and give the same point. On the second monitor its
  // origin is added: 1920 + 1280 - 340 - 10 = 2850. With an icon the window is centred on it, 1800
  // + 12 - 170 = 1642, and ends at its top, 1050 - 620 = 430. An icon at the top leaves no room
  // above, so the window starts at its lower edge, 24.
  const Case cases[] = {
      {"no icon known yet: fallback at 100 %", work_area(0, 0, 1920, 1040, 1.0), {340, 620}, std::nullopt, "move:1570,410"},
      {"fallback at 150 %", work_area(0, 0, 2880, 1560, 1.5), {510, 930}, std::nullopt, "move:1570,410"},
      {"fallback on a second monitor", work_area(1920, 0, 1280, 984, 1.0), {340, 620}, std::nullopt, "move:2850,354"},
      {"above a bottom tray icon", work_area(0, 0, 1920, 1040, 1.0), {340, 620}, TrayRect{1800, 1050, 24, 24},
       "move:1642,430"},
      {"below a top tray icon", work_area(0, 0, 1920, 1040, 1.0), {340, 620}, TrayRect{1800, 0, 24, 24}, "move:1642,24"},
      {"tray centre at 200 % in logical pixels", work_area(0, 0, 3840, 2080, 2.0), {680, 1240},
       TrayRect{3600, 2100, 48, 48}, "move:1642,430"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.ops.clear();
    // The positioner remembers the tray rectangle, so each case gets a new registry; otherwise an
    // icon from one case would still be known in the next.
    app.states = std::make_unique<framework::StateRegistry>();
    app.manage_window_states();
    ASSERT_TRUE(register_positioner(*app.states));
    if (c.tray) positioner().set_tray_rect(*c.tray);
    window.monitor = c.monitor;
    // Each size is 620 logical pixels high and fits its work area, so no resize takes part before
    // the move.
    window.inner = c.outer;
    window.outer = c.outer;
    position_main_window(app, window);
    EXPECT_THAT(window.ops_starting("move:"), ElementsAre(c.want_move));
  }
}

TEST_F(WindowRules, PlacementWithoutPositionerOrMonitorEndsInAFallback) {
  // No positioner registered: the tray-centre move cannot be answered; the error line, then the corner.
  position_main_window(app, window);
  EXPECT_THAT(window.ops_starting("move:"), ElementsAre("move:1570,410"));
  EXPECT_THAT(logs.messages(kWm), ::testing::Contains("Tray position is not set, use default bottom right"));

  // No monitor: the positioner's bottom-right position (no monitor either, so nothing moves) and no resize.
  window.ops.clear();
  (void)positioner();
  // An empty list of calls covers both halves: neither a move nor a resize may be tried when the
  // monitor is unknown.
  window.monitor.reset();
  position_main_window(app, window);
  EXPECT_THAT(window.ops, IsEmpty());

  // No outer size: the positioner is asked and cannot answer either; nothing breaks.
  window.monitor = work_area(0, 0, 1920, 1040, 1.0);
  // Only moves are checked here. Without the outer size neither the corner nor the tray position
  // can be worked out.
  window.outer.reset();
  position_main_window(app, window);
  EXPECT_THAT(window.ops_starting("move:"), IsEmpty());
}

TEST_F(WindowRules, FocusLossHidesOnlyAfterTheOneSecondShowGuard) {
  struct Case {
    const char* name;
    std::optional<milliseconds> shown_ago;  // none: never shown; negative: the clock stands behind
    bool floating;
    bool want_hidden;
  };
  // The guard ends at exactly 1000 ms: 999 keeps the window, 1000 hides it. A missing show time
  // counts as no guard at all. With -5000 the show time lies five seconds ahead of the clock, and
  // the window stays as if it had just been shown. The floating case is well past the guard, so
  // only the mode can keep the window visible.
  const Case cases[] = {
      {"999 ms after the show", milliseconds(999), false, false},
      {"1000 ms after the show", milliseconds(1000), false, true},
      {"never shown by the program", std::nullopt, false, true},
      {"clock behind the show time", milliseconds(-5000), false, false},
      {"floating never hides", milliseconds(5000), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New states for each case, so that a show or hide time stored by the case before cannot
    // decide this one.
    app.states = std::make_unique<framework::StateRegistry>();
    app.manage_window_states();
    set_floating(c.floating);
    window.visible = true;
    if (c.shown_ago) *app.states->try_get<WindowShowTime>()->value.lock() = app.clock - *c.shown_ago;
    event(host::WindowEventKind::kUnfocused);
    EXPECT_EQ(!window.visible, c.want_hidden);
    // The hide time is written only when the window was really hidden; an ignored focus loss must
    // leave it empty.
    EXPECT_EQ(hide_time(), c.want_hidden ? std::optional(app.clock) : std::nullopt);
    // The guard leaves the show time as it was.
    EXPECT_EQ(show_time().has_value(), c.shown_ago.has_value());
  }
}

TEST_F(WindowRules, CloseHidesAndKeepsTheWindowInBothModes) {
  for (bool floating : {false, true}) {
    SCOPED_TRACE(floating);
    set_floating(floating);
    window.visible = true;
    window.ops.clear();
    // Built by hand because prevent_close is the answer to the host: it must be set, and hiding
    // must be the only call on the window.
    host::WindowEvent e(host::WindowEventKind::kCloseRequested);
    handle_window_event(app, window, e);
    EXPECT_TRUE(e.prevent_close);
    EXPECT_THAT(window.ops, ElementsAre("hide"));
  }
}

TEST_F(WindowRules, MovesAndScaleChangesSnapBackOnlyInTheNormalMode) {
  struct Case {
    const char* name;
    host::WindowEventKind kind;
    bool floating;
    bool visible;
    bool focused;
    std::vector<std::string> want;
  };
  // A move counts only while the window is visible, but a scale change places even a hidden window
  // again. Focus is requested after placing only if the window does not have it yet, which is the
  // sole difference between the first two cases. Gaining focus and resizing cause no calls.
  const Case cases[] = {
      {"moved while shown", host::WindowEventKind::kMoved, false, true, false, {"move:1570,410", "focus"}},
      {"moved while shown and focused", host::WindowEventKind::kMoved, false, true, true, {"move:1570,410"}},
      {"moved while hidden", host::WindowEventKind::kMoved, false, false, false, {}},
      {"moved while floating", host::WindowEventKind::kMoved, true, true, false, {}},
      {"scale changed while hidden", host::WindowEventKind::kScaleFactorChanged, false, false, false,
       {"move:1570,410", "focus"}},
      {"scale changed while floating", host::WindowEventKind::kScaleFactorChanged, true, true, false, {}},
      {"focus gained", host::WindowEventKind::kFocused, false, true, false, {}},
      {"resized", host::WindowEventKind::kResized, false, true, false, {}},
  };
  (void)positioner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_floating(c.floating);
    window.visible = c.visible;
    window.focused = c.focused;
    window.ops.clear();
    event(c.kind);
    EXPECT_EQ(window.ops, c.want);
  }
}

TEST_F(WindowRules, FirstShowPlacesAndFocusesUnlessFloating) {
  (void)positioner();
  init_app(app);
  // The order is part of the rule: the window is shown first, then loses its frame, then is
  // placed, and takes the focus last.
  EXPECT_THAT(window.ops, ElementsAre("show", "decorations:false", "move:1570,410", "focus"));
  EXPECT_EQ(show_time(), app.clock);
  EXPECT_THAT(logs.messages(kSetup),
              ElementsAre("init_app: FloatingWindowState = false, should_position = true",
                          "init_app: Window decorations set to: false", "init_app: Positioning window"));

  window.ops.clear();
  set_floating(true);
  init_app(app);
  // In floating mode the frame is switched on and the window is neither moved nor focused, so it
  // stays where the user left it.
  EXPECT_THAT(window.ops, ElementsAre("show", "decorations:true"));

  // Without a window nothing happens; a refused focus ends the process.
  app.main = nullptr;
  init_app(app);
  app.main = &window;
  set_floating(false);
  window.focus_fails = true;
  EXPECT_THROW(init_app(app), ProcessEnded);
}

TEST_F(WindowRules, SecondLaunchShowsThePlacedWindowOrTheFloatingOneWhereItIs) {
  (void)positioner();
  on_second_instance(app, {"--flag"}, "/tmp");
  // Unlike init_app, a second launch leaves the decorations alone. It does renew the show time, so
  // the focus guard starts again.
  EXPECT_THAT(window.ops, ElementsAre("show", "move:1570,410", "focus"));
  EXPECT_EQ(show_time(), app.clock);

  window.ops.clear();
  set_floating(true);
  window.focus_fails = true;  // ignored here
  on_second_instance(app, {}, "");
  EXPECT_THAT(window.ops, ElementsAre("show"));
}

TEST_F(WindowRules, FloatingSwitchAcceptsOnlyAJsonBoolean) {
  struct Case {
    const char* name;
    std::string payload;
    bool start_floating;
    bool visible;
    bool want_floating;
    std::vector<std::string> want_ops;
  };
  // Blanks, tabs and line ends around the value are accepted, as JSON allows; anything else that
  // is not exactly true or false changes neither the state nor the window. The empty payload
  // starts from true, so reading it as false would show. Going back to normal while hidden only
  // removes the frame, without a move or a focus request.
  const Case cases[] = {
      {"true with blanks around", " true\n", false, true, true, {"decorations:true"}},
      {"tabs and carriage returns", "\t\rtrue\r\n", false, true, true, {"decorations:true"}},
      {"back to normal while shown", "false", true, true, false, {"decorations:false", "move:1570,410", "focus"}},
      {"back to normal while hidden", "false", true, false, false, {"decorations:false"}},
      {"a number", "1", false, true, false, {}},
      {"a JSON string", "\"true\"", false, true, false, {}},
      {"empty", "", true, true, true, {}},
      {"upper case", "True", false, true, false, {}},
      {"two values", "true true", false, true, false, {}},
  };
  (void)positioner();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_floating(c.start_floating);
    window.visible = c.visible;
    // Without the focus, a placement must end in a "focus" call, which the case shown in normal
    // mode expects.
    window.focused = false;
    window.ops.clear();
    on_floating_window_changed(app, c.payload);
    EXPECT_EQ(is_floating_window(app), c.want_floating);
    EXPECT_EQ(window.ops, c.want_ops);
  }
  EXPECT_THAT(logs.messages(kSetup), ::testing::Contains("Failed to parse floating window state from event payload"));
}

TEST_F(WindowRules, ABrokenStateLockEndsTheProcess) {
  // Throwing while the guard is held destroys it during unwinding, and that marks the state as
  // broken. Later readers must end the process instead of going on with a value that may be half
  // written.
  auto floating = app.states->try_get<FloatingWindowState>();
  try {
    auto guard = floating->value.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  window.visible = true;
  EXPECT_THROW(event(host::WindowEventKind::kUnfocused), ProcessEnded);
  EXPECT_THROW(init_app(app), ProcessEnded);
}

TEST_F(WindowRules, UnregisteredStatesReadAsEmptyAndFalse) {
  // An empty registry, without even the states of SetUp: the mode reads as normal and no show time
  // exists, so the focus loss hides the window although there is nowhere to record the hide time.
  app.states = std::make_unique<framework::StateRegistry>();
  EXPECT_FALSE(is_floating_window(app));
  window.visible = true;
  event(host::WindowEventKind::kUnfocused);
  EXPECT_FALSE(window.visible);
}

}  // namespace
}  // namespace quolm::shell

namespace quolm::shell {
namespace {

// The direct bottom-right move uses the full 1920x1080 and no margin: 1920 - 340 = 1580 and 1080 -
// 620 = 460. The corner used by position_main_window differs, as it keeps to the work area and
// stays ten pixels inside.
TEST(WindowPositioner, TrayCentreNeedsAnIconAndBottomRightUsesTheWholeMonitor) {
  quolm::testing::FakeWindow window;
  window.monitor = host::Monitor{{0, 0}, {1920, 1040}, 1.0, {0, 0}, {1920, 1080}};
  Positioner positioner;
  auto no_icon = positioner.move_tray_center(window);
  ASSERT_FALSE(no_icon);
  EXPECT_EQ(no_icon.error().code, static_cast<int>(PositionerCode::kNoTrayPosition));
  EXPECT_TRUE(positioner.move_bottom_right(window));
  // The panel's 40 pixels are not kept free: the outer rectangle ends at the monitor's corner.
  EXPECT_EQ(window.ops, std::vector<std::string>{"move:1580,460"});

  framework::StateRegistry registry;
  EXPECT_TRUE(register_positioner(registry));
  // A registry takes one positioner; the second registration is refused and reported as false.
  EXPECT_FALSE(register_positioner(registry));
}

}  // namespace
}  // namespace quolm::shell
