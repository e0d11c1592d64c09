#pragma once
// Client of the tunnel service `wireguard.Wireguard`: one operation per
// method. Copies are cheap and share the channel; a copy serves one call at
// a time, and several copies may call at once. Thread: any.

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "proto/channel.hpp"
#include "proto/codec.hpp"
#include "proto/grpc_status.hpp"
#include "proto/messages.hpp"

namespace quolm::proto {

template <class T>
using CallResult = tl::expected<T, Status>;

// The watchStatus reply: pull one `Response` at a time. Dropping it ends
// the call's HTTP/2 stream and leaves the channel usable.
class StatusStream {
 public:
  explicit StatusStream(ReplyStream stream) : stream_(std::move(stream)) {}
  // The next item; nullopt at the end of the stream; a status on failure.
  asio::awaitable<CallResult<std::optional<Response>>> next();

 private:
  ReplyStream stream_;
};

class WireguardClient {
 public:
  static constexpr std::string_view kService = "wireguard.Wireguard";

  explicit WireguardClient(Channel channel) : channel_(std::move(channel)) {}

  asio::awaitable<CallResult<Response>> toggleVPN(Toggle request) const;
  asio::awaitable<CallResult<Response>> remove(Empty request) const;
  asio::awaitable<CallResult<Response>> setConfiguration(WireGuardConfiguration request) const;
  asio::awaitable<CallResult<WireGuardConfigurationResponse>> getConfiguration(Empty request) const;
  asio::awaitable<CallResult<Response>> setOptionalConfiguration(OptionalConfigurationRequest request) const;
  asio::awaitable<CallResult<Response>> updateConfigurationKeyIP(UpdateConfigPrivateKeyRequest request) const;
  asio::awaitable<CallResult<Response>> getStatus(Empty request) const;
  asio::awaitable<CallResult<StatusStream>> watchStatus(Empty request) const;
  asio::awaitable<CallResult<Response>> setKillSwitch(Toggle request) const;
  asio::awaitable<CallResult<Response>> setAutoConnectOnRestart(Toggle request) const;
  asio::awaitable<CallResult<WireGuardInitialState>> getInitialState(Empty request) const;
  asio::awaitable<CallResult<TunnelStats>> getTunnelStats(Empty request) const;

  const Channel& channel() const { return channel_; }

 private:
  template <class Reply, class Request>
  asio::awaitable<CallResult<Reply>> unary(std::string_view method, const Request& request) const;

  Channel channel_;
};

}  // namespace quolm::proto
