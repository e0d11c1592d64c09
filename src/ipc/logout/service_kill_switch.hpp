#pragma once

#include <asio/any_io_executor.hpp>

#include "src/ipc/logout/kill_switch.hpp"

namespace quolm::ipc::logout {

// The sign-out's kill-switch links to the real tunnel service: each attempt gets new endpoint
// settings and its own lazily connecting channel over the service pipe (so every attempt opens
// its own pipe instance and runs the pipe-server check), never the commands' shared client.
// The executor must outlive every link it makes.
KillSwitchLinkFactory service_kill_switch_factory(asio::any_io_executor executor);

}  // namespace quolm::ipc::logout
