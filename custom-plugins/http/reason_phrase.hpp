#pragma once

#include <cstdint>
#include <string_view>

namespace quolm::http {

// The canonical reason phrase of an HTTP status code ("Not Found"), or "" when it has none.
std::string_view reason_phrase(std::uint16_t status);

}  // namespace quolm::http
