/*
 * Puts a settings file in a temporary directory, lets apply_app_settings read it through a
 * StoreCollection, and compares what the two callbacks received and what was logged. The fixture
 * tests go through apply(), so its own checks on the closed store and the unchanged file run with
 * them. Where log lines are compared, the LogCapture is created before the call, since it stands
 * for the lines of that run. One test passes no store collection and calls the function directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "framework/plugins/store_plugin.hpp"
#include "src/utils/app_settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::utils {
namespace {

// An empty optional means the callback was never called, which keeps "floating set to false" apart
// from "floating left alone".
struct Applied {
  std::optional<plugins::Theme> theme;
  std::optional<bool> floating;
};

class AppSettingsTest : public ::testing::Test {
 protected:
  // Applies `content` (nullopt: no file) and returns what reached the application.
  Applied apply(const std::optional<std::string>& content) {
    // The directory is shared by the calls of one test, so the file of the previous call must go
    // first: otherwise the "no file" case would read the content of the case before it.
    const auto file = dir_ / std::string(kSettingsFile);
    std::filesystem::remove(file);
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the store collection looks for it.
    if (content) std::ofstream(file) << *content;
    plugins::StoreCollection stores(dir_);
    Applied applied;
    apply_app_settings(&stores, {[&](plugins::Theme t) { applied.theme = t; }, [&](bool f) { applied.floating = f; }});
    // Checked while the collection is still alive, so a null result comes from the run and not
    // from the collection's destruction.
    EXPECT_EQ(stores.find(kSettingsFile), nullptr) << "the store stays open";
    if (content) {
      std::ifstream in(file);
      // Compares the exact text, so even rewriting the file as equivalent JSON would fail here.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *content) << "the file was written";
    }
    return applied;
  }

  testing::TempDir temp_;
  // Initialised from temp_, which therefore has to stay declared above it.
  const std::filesystem::path& dir_ = temp_.path();
};

// An unusable value costs only its own key: in "floating a text" the dark theme is still applied.
// A file that cannot be read as an object gives one ERROR line and neither callback, while a
// missing file counts as an empty one.
TEST_F(AppSettingsTest, AppliesWhatIsUsableAndLogsTheRest) {
  using plugins::Theme;
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::optional<Theme> theme;
    std::optional<bool> floating;
    std::vector<std::string> log;
  };
  const std::string theme_absent = "INFO Theme setting not available, using system default";
  const std::string theme_unusable = "WARN theme available but value does not match existing options, skipping theme";
  const std::string floating_absent = "INFO Floating window setting not found in store, using default (false)";
  // A present FloatingWindow key is logged before its type is judged, so a wrong type gives an
  // INFO and then a WARN line. The garbage row passes its length, 4, because the zero byte would
  // otherwise end the text early.
  const std::vector<Case> cases = {
      {"both absent", "{}", {}, {}, {theme_absent, floating_absent}},
      {"no file", std::nullopt, {}, {}, {theme_absent, floating_absent}},
      {"dark and floating",
       R"({"Theme":{"value":"dark"},"FloatingWindow":{"value":true}})",
       Theme::kDark,
       true,
       {"INFO Theme applied from existing configurations: dark", R"(INFO FloatingWindow key found in store: {"value":true})"}},
      {"light, floating false",
       R"({"Theme":{"value":"light"},"FloatingWindow":{"value":false},"Other":1})",
       Theme::kLight,
       false,
       {"INFO Theme applied from existing configurations: light",
        R"(INFO FloatingWindow key found in store: {"value":false})"}},
      {"theme with a capital", R"({"Theme":{"value":"Dark"}})", {}, {}, {theme_unusable, floating_absent}},
      {"theme system", R"({"Theme":{"value":"system"}})", {}, {}, {theme_unusable, floating_absent}},
      {"theme a number", R"({"Theme":{"value":1}})", {}, {}, {theme_unusable, floating_absent}},
      {"theme a bare text", R"({"Theme":"dark"})", {}, {}, {theme_unusable, floating_absent}},
      {"floating a bare boolean",
       R"({"FloatingWindow":true})",
       {},
       {},
       {theme_absent, "INFO FloatingWindow key found in store: true",
        "WARN FloatingWindow key exists but value is not a boolean: true"}},
      {"floating a text",
       R"({"Theme":{"value":"dark"},"FloatingWindow":{"value":"true"}})",
       Theme::kDark,
       {},
       {"INFO Theme applied from existing configurations: dark",
        R"(INFO FloatingWindow key found in store: {"value":"true"})",
        R"(WARN FloatingWindow key exists but value is not a boolean: {"value":"true"})"}},
      {"corrupt file", R"({"Theme":{"value":"dark"})", {}, {}, {"ERROR App configuration file does not exists, continue without"}},
      {"not an object", "[1,2]", {}, {}, {"ERROR App configuration file does not exists, continue without"}},
      {"binary garbage", std::string("\xff\xfe\x00{", 4), {}, {}, {"ERROR App configuration file does not exists, continue without"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture(log::Level::kInfo);
    const auto applied = apply(c.file);
    EXPECT_EQ(applied.theme, c.theme);
    EXPECT_EQ(applied.floating, c.floating);
    EXPECT_EQ(capture.lines(), c.log);
    // Equal to the unfiltered list above, so no other target logged anything at this level during
    // the run.
    EXPECT_EQ(capture.lines(kAppSettingsTarget), c.log);
  }
}

TEST_F(AppSettingsTest, TraceLinesFrameTheRun) {
  testing::LogCapture capture(log::Level::kTrace);
  apply("{}");
  const auto messages = capture.lines(kAppSettingsTarget);
  // Two TRACE lines around the two INFO lines that "{}" gives for its absent keys make 4. The
  // assertion stops the test before front() and back() could touch an empty list.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages.front(), "TRACE Applying app settings");
  EXPECT_EQ(messages.back(), "TRACE App settings configuration done");
}

TEST(AppSettings, WithoutAStorePluginNothingIsApplied) {
  testing::LogCapture capture(log::Level::kInfo);
  bool touched = false;
  apply_app_settings(nullptr, {[&](plugins::Theme) { touched = true; }, [&](bool) { touched = true; }});
  EXPECT_FALSE(touched);
  EXPECT_EQ(capture.lines(kAppSettingsTarget),
            (std::vector<std::string>{"ERROR App configuration file does not exists, continue without"}));
}

// A save killed between writing its temporary and renaming it leaves the temporary; the next
// start removes those of the settings file, and nothing else.
TEST_F(AppSettingsTest, StartRemovesTheSettingsTemporariesThatKilledSavesLeft) {
  // The names removed are a dot, the settings file's name, a dot, eight hex digits in either case
  // and ".tmp". Each name in the kept list breaks that form in one place, such as a ninth
  // character, another file name or a missing leading dot.
  const std::vector<std::string> stale = {".configuration.json.0badc0de.tmp", ".configuration.json.DEADBEEF.tmp"};
  const std::vector<std::string> kept = {".configuration.json.tmp", ".configuration.json.0badc0dex.tmp",
                                         ".other.json.0badc0de.tmp", "configuration.json.0badc0de.tmp",
                                         ".configuration.json.0badc0de.tmp.keep"};
  for (const auto& name : stale) temp_.write(name, "{\"Theme\":");
  for (const auto& name : kept) temp_.write(name, "x");
  // The name fits the pattern, but it is a directory and has to survive.
  std::filesystem::create_directory(dir_ / ".configuration.json.00000000.tmp");

  EXPECT_EQ(apply(R"({"Theme":{"value":"dark"}})").theme, plugins::Theme::kDark);
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir_ / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir_ / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / ".configuration.json.00000000.tmp"));
}

}  // namespace
}  // namespace quolm::utils
