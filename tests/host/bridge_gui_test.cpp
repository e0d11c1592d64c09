/*
 * Runs the page scenario named invoke through the harness and compares the JSON it reports with a
 * table of expected outcomes, one entry per named call.
 */
#include <gtest/gtest.h>

#include "tests/host/gui_harness.hpp"

namespace quolm::host {
namespace {

using testing::run_scenario;
using testing::ScenarioRun;

// The shape in which the page records a finished call: ok is true with the resolved value, or
// false with the rejection.
nlohmann::json settled(bool ok, nlohmann::json value) { return {{"ok", ok}, {"value", std::move(value)}}; }

TEST(PageBridge, InvokeRoundTripsAndEveryRefusalHasItsText) {
  auto run = run_scenario(ScenarioRun{"scenario=invoke"});
  ASSERT_TRUE(run.finished);
  const auto& r = run.result;
  struct Case {
    const char* name;
    nlohmann::json want;
  };
  // Byte payloads are expected as arrays of numbers, with 127 and 128 on either side of the sign
  // bit. The empty one needs json::array(), since empty braces would make null. A command refused
  // by the ACL and one that is permitted but absent have different texts. The flood entry is a
  // bare count, not a settled record.
  const std::vector<Case> cases = {
      {"echo", settled(true, {{"text", "h\u00e9 \"quoted\""}, {"n", 1}, {"list", {true, nullptr}}})},
      {"bytes", settled(true, {0, 1, 127, 128, 254, 255})},
      {"buffer", settled(true, {9, 8, 7})},
      {"empty_bytes", settled(true, nlohmann::json::array())},
      {"numbers", settled(true, {0, 1, 12, 10.5, -1, 7})},
      {"failing", settled(false, "service unreachable")},
      {"unknown", settled(false, "Command no_such_command not found")},
      {"fetch_cancel_body", settled(false, "Command plugin:http|fetch_cancel_body not allowed by ACL")},
      {"window_close", settled(false, "Command plugin:window|close not allowed by ACL")},
      {"window_set_size", settled(false, "Command plugin:window|set_size not allowed by ACL")},
      {"granted_not_built", settled(false, "Command plugin:menu|new not found")},
      {"version", settled(true, "3.2.0")},
      {"name", settled(true, "QuolmVPN")},
      {"bad_args", settled(false, "invalid args `theme` for command `set_app_theme`: invalid type: integer `5`, "
                                  "expected a string")},
      {"bytes_to_json_command",
       settled(false, "invalid args `event` for command `emit`: command emit expected a value for key event but the "
                      "IPC call used a bytes payload")},
      {"not_a_string", settled(false, "invoke: the command name must be a string")},
      {"flood", 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name the page never reported reads as null and fails under its own trace.
    EXPECT_EQ(r.value(c.name, nlohmann::json()), c.want);
  }
  // Must stop here if the key is absent, because operator[] on a const json object requires it to
  // exist. The wording of the error is left open.
  ASSERT_TRUE(r.contains("cyclic"));
  EXPECT_FALSE(r["cyclic"]["ok"].get<bool>());
  EXPECT_TRUE(r["cyclic"]["value"].is_string());
}

}  // namespace
}  // namespace quolm::host
