/*
 * Checks how overrides are read from environment variables in a build that has them compiled in,
 * and that their variable names are distinct and share one prefix.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/test_overrides/test_overrides.hpp"

namespace quolm::platform {
namespace {

TEST(TestOverrides, AnEmptyValueCountsAsUnset) {
  ASSERT_TRUE(kTestOverrides) << "the test build compiles the overrides in";
  const std::string name(test_override_variable(TestOverride::kServiceLogDir));
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"unset", nullptr, std::nullopt},
      {"empty", "", std::nullopt},
      {"blank is a value", " ", " "},
      {"set", "/tmp/logs", "/tmp/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets or clears the variable itself, so nothing carries over from the case before.
    if (c.value != nullptr) {
      ::setenv(name.c_str(), c.value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
    EXPECT_EQ(test_override(TestOverride::kServiceLogDir), c.want);
    // The fallback applies exactly where no value is wanted: a single space is returned as it is,
    // not replaced by "built-in".
    EXPECT_EQ(test_override_or(TestOverride::kServiceLogDir, "built-in"), c.want.value_or("built-in"));
  }
}

TEST(TestOverrides, EachHasItsOwnTestVariable) {
  std::set<std::string_view> seen;
  for (const auto name : kTestOverrideVariables) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name.starts_with("QUOLM_TEST_"));
    // insert reports false in `second` when the name is already in the set.
    EXPECT_TRUE(seen.insert(name).second);
  }
}

}  // namespace
}  // namespace quolm::platform
