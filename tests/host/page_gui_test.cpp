/*
 * Drives the fixture page through a live host and checks both ends of each scenario. The query
 * names what the page should try; the page's report comes back as JSON in `run.result`, while
 * native evidence comes from captured logs, a loopback listener or values collected in lambdas.
 * Since run_scenario blocks until its loop ends, locals captured by reference stay valid during
 * the run and can be read right after it. Tests assert `finished` first, because an unfinished run
 * has no result worth comparing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "framework/log.hpp"
#include "tests/host/gui_harness.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/loopback_ports.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::host {
namespace {

using testing::run_scenario;
using testing::ScenarioRun;

// True once any captured message starts with `text` (so a test can wait for the host's own report).
bool saw_prefix(const quolm::testing::LogCapture& logs, std::string_view text) {
  for (const auto& r : logs.records()) {
    if (r.message.starts_with(text)) return true;
  }
  return false;
}

TEST(AssetScheme, PolicyRefusesInlineScriptsAndNetworkFetches) {
  // The listener stands behind the port the page is told to fetch from, so a request that got out
  // would be seen here even if the page reported a failure.
  const quolm::testing::IdleListener listener;
  auto run = run_scenario(ScenarioRun("scenario=csp&port=" + std::to_string(listener.port())));
  ASSERT_TRUE(run.finished);
  const auto& r = run.result;
  // The fallback given to value() is the failing answer, so a key absent from the report fails the
  // test instead of passing unnoticed.
  EXPECT_EQ(r.value("inline_ran", true), false);
  EXPECT_EQ(r.value("fetch_ok", true), false);
  // Inline style is expected to apply and the page's own image to load: the policy is strict about
  // scripts and connections without breaking the page's looks.
  EXPECT_EQ(r.value("inline_style", ""), "rgb(1, 2, 3)");
  EXPECT_EQ(r.value("own_image", false), true);
  const auto violations = r.value("violations", std::vector<std::string>{});
  EXPECT_NE(std::find(violations.begin(), violations.end(), "script-src"), violations.end());
  EXPECT_NE(std::find(violations.begin(), violations.end(), "connect-src"), violations.end());
  EXPECT_FALSE(listener.was_contacted());
}

TEST(AssetScheme, EveryRequestCarriesTheManifestUserAgent) {
  auto run = run_scenario(ScenarioRun("scenario=ready"));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.result.value("ua", ""), "QuolmVPN-Windows-3.2.0");
  EXPECT_EQ(run.result.value("bridge", false), true);
}

TEST(PageEvents, NativeEventsReachThePageAndPageEventsReachNative) {
  std::vector<std::string> from_page;
  ScenarioRun scenario("scenario=events");
  // The listener is added in before_run because that hook comes after the application is built and
  // before the page can emit anything.
  scenario.before_run = [&](GtkHost& host) {
    host.app().listen("page-event", [&](const std::string& payload) { from_page.push_back(payload); });
  };
  scenario.commands = [](framework::Invoke& invoke, GtkHost& host) {
    if (invoke.command != "start_events") return false;
    for (int n = 1; n <= 3; ++n) {
      // The quote and the closing script tag would break a payload pasted unescaped into script
      // text or markup; the page has to receive them unchanged.
      EXPECT_TRUE(host.app().emit("native-ping", nlohmann::json{{"n", n}, {"text", "a\"b</script>"}}));
    }
    // Emitting an event without a listener still succeeds, and the page must not see it: the count
    // below stays at three.
    EXPECT_TRUE(host.app().emit("nobody-listens", nlohmann::json(1)));
    invoke.resolver.resolve(nullptr);
    return true;
  };
  auto run = run_scenario(scenario);
  ASSERT_TRUE(run.finished);
  const auto& got = run.result["got"];
  ASSERT_EQ(got.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(got[n - 1]["event"], "native-ping");
    EXPECT_EQ(got[n - 1]["payload"], (nlohmann::json{{"n", n}, {"text", "a\"b</script>"}}));
  }
  EXPECT_EQ(run.result["emitted"], true);
  EXPECT_EQ(run.result["bad_name"],
            "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, "
            "`/`, `:` and `_`.");
  // Native listeners get the payload as serialised JSON text, so the comparison is with a string
  // and not with a JSON object.
  EXPECT_EQ(from_page, std::vector<std::string>{R"({"from":"page","n":7})"});
}

TEST(PageBridge, SubFramesAndDataFramesReachNoCommand) {
  int echoes = 0;
  ScenarioRun scenario("scenario=frames");
  scenario.commands = [&](framework::Invoke& invoke, GtkHost&) {
    if (invoke.command == "echo") ++echoes;  // never: the harness answers echo itself
    return false;
  };
  auto run = run_scenario(scenario);
  ASSERT_TRUE(run.finished);
  const auto& r = run.result;
  // These reports are a 0 followed by the error as JSON text, hence the quotes inside the raw
  // string. A call from a frame and a call with a wrong token get the same answer, so the reply
  // doesn't tell which check failed.
  EXPECT_EQ(r["from_frame"], R"(0"Command echo not allowed by ACL")");
  EXPECT_EQ(r["plugin_from_frame"], R"(0"Command plugin:app|version not allowed by ACL")");
  EXPECT_EQ(r["guessed_token"], R"(0"Command echo not allowed by ACL")");
  EXPECT_EQ(r["junk"], R"(0"invalid invoke message")");
  EXPECT_EQ(r["popup_opened"], false);
  const auto violations = r.value("violations", std::vector<std::string>{});
  EXPECT_NE(std::find(violations.begin(), violations.end(), "frame-src"), violations.end());
  EXPECT_EQ(echoes, 0);
}

// One message cannot cost the program more than its bound: a larger one is refused with one line,
// answered and logged, and the page's next call is answered as usual.
TEST(PageBridge, AnOversizedMessageIsRefusedAndTheBridgeGoesOn) {
  // The capture must exist before the run starts, since the refusals are logged while the loop is
  // running.
  const quolm::testing::LogCapture logs(log::Level::kWarn);
  auto run = run_scenario(ScenarioRun("scenario=oversized"));
  ASSERT_TRUE(run.finished);
  const auto& r = run.result;
  EXPECT_EQ(r["huge"], R"(0"invoke message too large: the limit is 83886080 bytes")");
  EXPECT_EQ(r["many"], R"(0"invoke message too large: more than 262144 values")");
  // An ordinary echo after both refusals shows that the bridge still answers.
  EXPECT_EQ(r["after"], (nlohmann::json{{"n", 1}}));
  EXPECT_TRUE(saw_prefix(logs, "an invoke was refused: invoke message too large: the limit is"));
  EXPECT_TRUE(saw_prefix(logs, "an invoke was refused: invoke message too large: more than"));
}

TEST(PageNavigation, ForeignAddressesAreRefusedAndThePageStays) {
  const quolm::testing::IdleListener listener;
  const std::vector<std::string> targets = {
      "http://127.0.0.1:" + std::to_string(listener.port()) + "/",
      "data:text/html,<p>x</p>",
      "quolm://localhost.evil/index.html",
      "about:blank",
  };
  for (const auto& to : targets) {
    SCOPED_TRACE(to);
    const quolm::testing::LogCapture logs(log::Level::kWarn);
    std::string escaped;
    for (const char c : to) {
      // The cast matters: isalnum is undefined for a negative char. Other characters are
      // percent-encoded, so ":" becomes "%3A" and a target containing "&" or "=" couldn't split
      // the query.
      if (std::isalnum(static_cast<unsigned char>(c))) {
        escaped += c;
      } else {
        escaped += fmt::format("%{:02X}", static_cast<unsigned char>(c));
      }
    }
    ScenarioRun scenario("scenario=navigate&to=" + escaped);
    // WebKit reports the address in its own serialisation; its start is enough.
    const std::string refusal = fmt::format("navigation to `{}", to.substr(0, to.find_first_of(",/", 8)));
    // The page can finish before the host has logged its refusal, so the loop goes on until the
    // line appears. If it never does, the deadline fails the run.
    scenario.also_wait_for = [&] { return saw_prefix(logs, refusal); };
    auto run = run_scenario(scenario);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result["stayed"], true);
  }
  EXPECT_FALSE(listener.was_contacted());
}

TEST(PageStorage, LocalStoragePersistsAcrossARestart) {
  const quolm::testing::TempDir storage;
  const quolm::testing::TempDir fresh_storage;
  const auto& dir = storage.path();
  // Each run creates and destroys a host of its own, so the second run is a restart that shares
  // nothing with the first but the data folder.
  ScenarioRun write("scenario=storage&phase=write");
  write.data_dir = dir;
  auto first = run_scenario(write);
  ASSERT_TRUE(first.finished);
  EXPECT_EQ(first.result["wrote"], "kept");

  ScenarioRun read("scenario=storage&phase=read");
  read.data_dir = dir;
  auto second = run_scenario(read);
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.result["read"], "kept");

  // The same read with an empty folder gives null, which proves that "kept" came from the folder
  // and not from state left in the process.
  ScenarioRun fresh("scenario=storage&phase=read");
  fresh.data_dir = fresh_storage.path();
  auto third = run_scenario(fresh);
  ASSERT_TRUE(third.finished);
  EXPECT_TRUE(third.result["read"].is_null());
}

TEST(AppTheme, ForcedThemeFlipsPrefersColorScheme) {
  ScenarioRun scenario("scenario=theme");
  scenario.commands = [](framework::Invoke& invoke, GtkHost& host) {
    if (invoke.command != "show_window") return false;
    // The window is shown only when the page asks for it, through a command that the harness
    // doesn't know itself.
    host.window("main")->show();
    invoke.resolver.resolve(nullptr);
    return true;
  };
  auto run = run_scenario(scenario);
  ASSERT_TRUE(run.finished);
  // The three readings have to go from light to dark and back, so a theme that sticks after the
  // first change fails too.
  EXPECT_EQ(run.result["seen"], (nlohmann::json{false, true, false}));
}

}  // namespace
}  // namespace quolm::host
