#pragma once

#include <string_view>

namespace quolm::host {

// The target of the GTK host's log lines (windows, web views, the main loop).
inline constexpr std::string_view kHostLogTarget = "quolm_framework::host";

}  // namespace quolm::host
