#pragma once

#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "framework/result.hpp"

namespace quolm::ipc::logout {

// One kill-switch attempt's own link to the tunnel service: its endpoint, its lazily
// connecting channel over the service pipe and its client, all dropped after the attempt.
// It never touches the client kept in the shared link state.
class KillSwitchLink {
 public:
  virtual ~KillSwitchLink() = default;
  // setKillSwitch with enabled = false and no extra metadata. The reply's status (the
  // kill-switch state after the request: true = still armed), or the gRPC status message.
  virtual asio::awaitable<Result<bool>> disable_kill_switch() = 0;
};

// Builds a fresh link per attempt; fails with the endpoint's error text.
using KillSwitchLinkFactory = std::function<Result<std::unique_ptr<KillSwitchLink>>()>;

}  // namespace quolm::ipc::logout
