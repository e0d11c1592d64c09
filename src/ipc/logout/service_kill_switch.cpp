/*
 * Builds a factory that yields one kill-switch link per call. Each call asks for endpoint
 * settings, wraps them in a new channel and hands that channel to a link, whose client then owns
 * it for the link's lifetime. Settings that cannot be built end the call with their error, before
 * any channel exists.
 */
#include "src/ipc/logout/service_kill_switch.hpp"

#include "proto/wireguard_client.hpp"
#include "src/ipc/connector.hpp"
#include "src/utils/app_ipc.hpp"

namespace quolm::ipc::logout {
namespace {

class ServiceKillSwitchLink final : public KillSwitchLink {
 public:
  explicit ServiceKillSwitchLink(proto::WireguardClient client) : client_(std::move(client)) {}

  asio::awaitable<Result<bool>> disable_kill_switch() override {
    auto reply = co_await client_.setKillSwitch(proto::Toggle{false});
    // Only the message text survives; a reply's own status passes through unchanged.
    if (!reply) co_return fail(reply.error().message);
    co_return reply->status;
  }

 private:
  proto::WireguardClient client_;
};

}  // namespace

KillSwitchLinkFactory service_kill_switch_factory(asio::any_io_executor executor) {
  return [executor]() -> Result<std::unique_ptr<KillSwitchLink>> {
    auto endpoint = utils::build_ipc_endpoint();
    if (!endpoint) return fail(endpoint.error());
    // Making the channel does no I/O: the pipe opens at the first call.
    proto::Channel channel(executor, std::move(*endpoint), service_pipe_connector());
    return std::make_unique<ServiceKillSwitchLink>(proto::WireguardClient(std::move(channel)));
  };
}

}  // namespace quolm::ipc::logout
