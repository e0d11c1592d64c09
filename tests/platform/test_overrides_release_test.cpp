// Built like a release build: without the overrides compiled in (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "platform/test_overrides/test_overrides.hpp"

namespace quolm::platform {
namespace {

TEST(ReleaseBuild, HonoursNoOverrideEvenWhenItsVariableIsSet) {
  ASSERT_FALSE(kTestOverrides) << "this file is compiled as a release build";
  for (std::size_t i = 0; i < static_cast<std::size_t>(TestOverride::kCount); ++i) {
    const auto which = static_cast<TestOverride>(i);
    const std::string name(test_override_variable(which));
    SCOPED_TRACE(name);
    ::setenv(name.c_str(), "1", 1);
    EXPECT_EQ(test_override(which), std::nullopt);
    EXPECT_EQ(test_override_or(which, "built-in"), "built-in");
    ::unsetenv(name.c_str());
  }
  // The program's automation (a WebDriver session opens an inspector port) among them.
  ::setenv("QUOLM_TEST_AUTOMATION", "1", 1);
  EXPECT_FALSE(test_override(TestOverride::kAutomation).has_value());
  ::unsetenv("QUOLM_TEST_AUTOMATION");
}

}  // namespace
}  // namespace quolm::platform
