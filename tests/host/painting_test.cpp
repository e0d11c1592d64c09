/*
 * Checks when the process is switched to CPU painting through an environment variable. Each case
 * builds a scratch GPU folder, sets or clears the variable, calls the function, then compares both
 * its return value and the variable left behind. The environment belongs to the whole process, so
 * the value found at the start is put back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/host/gtk/painting.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::host {
namespace {

constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Copies the value, since the pointer from getenv may not survive a later setenv. An unset
// variable gives nullopt, which stays distinct from an empty one.
std::optional<std::string> variable() {
  const char* value = std::getenv(kVariable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(PaintOnCpuWithoutGpu, OnlyWithoutARenderNodeAndOnlyWhenNothingWasChosen) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;  // entries of the GPU folder; empty: the folder does not exist
    std::optional<std::string> before;
    bool moved;
    std::optional<std::string> after;
  };
  // clang-format off
  const Case cases[] = {
      {"no GPU folder",                  {},                        std::nullopt, true,  "1"},
      {"a display-only card",            {"card0"},                 std::nullopt, true,  "1"},
      {"a render node",                  {"card0", "renderD128"},   std::nullopt, false, std::nullopt},
      {"a second GPU's render node",     {"card1", "renderD129"},   std::nullopt, false, std::nullopt},
      {"GPU painting chosen by the user", {},                       "0",          false, "0"},
      {"CPU painting chosen by the user", {"renderD128"},           "1",          false, "1"},
  };
  // clang-format on
  const char* saved = std::getenv(kVariable);
  // Copied before the first case, because the loop overwrites the variable.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir scratch;
    const auto dri = scratch / "dri";
    // With no devices the loop body doesn't run, so the folder is never created and the function
    // gets a path that doesn't exist.
    for (const auto& device : c.devices) {
      std::filesystem::create_directories(dri);
      std::filesystem::create_directory(dri / device);
    }
    if (c.before) {
      ::setenv(kVariable, c.before->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
    // True means that the call itself made the switch. A variable already set to "1" therefore
    // gives false, although painting is on the CPU either way.
    EXPECT_EQ(paint_on_cpu_without_gpu(dri), c.moved);
    EXPECT_EQ(variable(), c.after);
  }
  if (restore) {
    ::setenv(kVariable, restore->c_str(), 1);
  } else {
    ::unsetenv(kVariable);
  }
}

}  // namespace
}  // namespace quolm::host
