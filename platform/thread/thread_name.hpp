#pragma once
// Names the calling thread for debuggers and process listings.

#include <string>
#include <string_view>

namespace quolm::platform {

// The name the platform will show: Linux keeps at most 15 bytes, so longer names are cut there
// ("quolm-status-watcher" shows as "quolm-status-wa"); Windows keeps the whole name.
std::string visible_thread_name(std::string_view name);

// Best effort: a refusal by the platform is ignored. Thread: the thread being named.
void set_current_thread_name(std::string_view name);

}  // namespace quolm::platform
