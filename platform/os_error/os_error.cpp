/*
 * Puts a description and its numeric code into one text form, taking errno descriptions from the C
 * library.
 */
#include "platform/os_error/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quolm::platform {

std::string os_error_text(std::string_view description, std::int64_t code) {
  return fmt::format("{} (os error {})", description, code);
}

std::string errno_text(int code) { return os_error_text(std::strerror(code), code); }

}  // namespace quolm::platform
