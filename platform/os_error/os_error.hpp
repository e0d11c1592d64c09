#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The one shape of an operating-system failure's text, as the system shows it to users and logs.
namespace quolm::platform {

// "<description> (os error <code>)". Thread: any.
std::string os_error_text(std::string_view description, std::int64_t code);

// The text of an errno value: the C library's description of it, then the code. Thread: any.
std::string errno_text(int code);

}  // namespace quolm::platform
