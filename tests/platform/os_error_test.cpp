/*
 * Checks that error texts end in "(os error N)", whether the description is looked up from errno
 * or passed in by the caller.
 */
#include "platform/os_error/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace quolm::platform {
namespace {

TEST(OsErrorText, KeepsTheSystemsShape) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The unknown errno takes its wording from strerror, as that belongs to the C library.
  // 4294967295 would print as -1 if narrowed to a signed 32-bit int.
  const Case cases[] = {
      {"errno", errno_text(ENOENT), "No such file or directory (os error 2)"},
      {"busy", errno_text(EAGAIN), "Resource temporarily unavailable (os error 11)"},
      {"unknown errno", errno_text(4242), std::string(std::strerror(4242)) + " (os error 4242)"},
      {"any description", os_error_text("All pipe instances are busy.", 231),
       "All pipe instances are busy. (os error 231)"},
      {"a large unsigned code", os_error_text("x", 4294967295LL), "x (os error 4294967295)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace quolm::platform
