#pragma once

#include <string>
#include <string_view>
#include <vector>

// The program's start-up routine (library root `quolm_desktop_app_lib`).
namespace quolm::shell {

inline constexpr std::string_view kRootTarget = "quolm_desktop_app_lib";

// Assembles the application in its fixed order, builds the generated context on a thread with an
// 8 MiB stack, builds the application and runs the event loop until "Quit". Never returns: the
// process ends with the loop's exit code, 0 in a second launch after the hand-over, and 101 when
// start-up fails. `args`: the command line (handed to the running instance by a second launch).
// Thread: main, once.
[[noreturn]] void run(std::vector<std::string> args);

}  // namespace quolm::shell
