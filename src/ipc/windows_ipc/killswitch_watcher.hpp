#pragma once
// Kill-switch state check: whether the firewall library's blocking filter is installed, read from
// the filtering platform (the program never loads that library), reported as "kill-switch-status".

#include <functional>
#include <string_view>

#include "framework/invoke.hpp"

namespace quolm::windows_ipc {

// Fixed contract with the firewall library: its sublayer key is
// {2DA9E726-5FBF-4494-8B9C-11139B08D6A6} and its blocking filter's display name this text.
inline constexpr std::string_view kKillSwitchFilterName = "QuolmVPN NetBlock";

enum class KillSwitchCheck {
  Armed,     // the named filter exists in the library's sublayer
  NotArmed,  // it does not
  Failed     // the engine could not be opened, or the filters could not be walked
};

// Opens its own engine session, walks every filter, closes the session. Blocking. Thread: any.
KillSwitchCheck query_kill_switch_filters();

using KillSwitchQuery = std::function<KillSwitchCheck()>;

// Command refresh_kill_switch_status: checks on the blocking pool; sends "kill-switch-status"
// when the answer is known, nothing (and no log line) on a failure. Answers null, never rejects.
// Takes the invoke over and starts its own task on the application's runtime (Thread: main).
void refresh_kill_switch_status(framework::Invoke invoke, KillSwitchQuery query = query_kill_switch_filters);

}  // namespace quolm::windows_ipc
