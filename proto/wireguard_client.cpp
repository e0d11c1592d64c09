#include "proto/wireguard_client.hpp"

namespace quolm::proto {
namespace {

std::string method_path(std::string_view method) {
  std::string path = "/";
  path.append(WireguardClient::kService).append("/").append(method);
  return path;
}

// A free coroutine taking everything by value: the frame holds its own
// channel copy, so the client object need not outlive the call.
template <class Reply, class Request>
asio::awaitable<CallResult<Reply>> run_unary(Channel channel, std::string path, Request request) {
  Bytes body;
  encode(request, body);
  std::optional<Reply> kept;
  // The sink runs while this frame waits for the call, so `kept` outlives it.
  auto done = co_await channel.unary(std::move(path), std::move(body),
                                     [&kept](Message& message, bool first) -> std::optional<std::string> {
                                       auto decoded = decode_owned<Reply>(std::move(message));
                                       if (!decoded) return decoded.error().text();
                                       if (first) kept = std::move(*decoded);
                                       return std::nullopt;
                                     });
  if (!done) co_return tl::unexpected(std::move(done.error()));
  co_return std::move(*kept);
}

asio::awaitable<CallResult<StatusStream>> run_watch(Channel channel, std::string path) {
  Bytes body;
  encode(Empty{}, body);
  auto stream = co_await channel.server_stream(std::move(path), std::move(body));
  if (!stream) co_return tl::unexpected(std::move(stream.error()));
  co_return StatusStream(std::move(*stream));
}

}  // namespace

template <class Reply, class Request>
asio::awaitable<CallResult<Reply>> WireguardClient::unary(std::string_view method, const Request& request) const {
  return run_unary<Reply>(channel_, method_path(method), request);
}

asio::awaitable<CallResult<Response>> WireguardClient::toggleVPN(Toggle request) const {
  return unary<Response>("toggleVPN", request);
}

asio::awaitable<CallResult<Response>> WireguardClient::remove(Empty request) const {
  return unary<Response>("remove", request);
}

asio::awaitable<CallResult<Response>> WireguardClient::setConfiguration(WireGuardConfiguration request) const {
  return unary<Response>("setConfiguration", request);
}

asio::awaitable<CallResult<WireGuardConfigurationResponse>> WireguardClient::getConfiguration(Empty request) const {
  return unary<WireGuardConfigurationResponse>("getConfiguration", request);
}

asio::awaitable<CallResult<Response>> WireguardClient::setOptionalConfiguration(
    OptionalConfigurationRequest request) const {
  return unary<Response>("setOptionalConfiguration", request);
}

asio::awaitable<CallResult<Response>> WireguardClient::updateConfigurationKeyIP(
    UpdateConfigPrivateKeyRequest request) const {
  return unary<Response>("updateConfigurationKeyIP", request);
}

asio::awaitable<CallResult<Response>> WireguardClient::getStatus(Empty request) const {
  return unary<Response>("getStatus", request);
}

asio::awaitable<CallResult<StatusStream>> WireguardClient::watchStatus(Empty) const {
  return run_watch(channel_, method_path("watchStatus"));
}

asio::awaitable<CallResult<Response>> WireguardClient::setKillSwitch(Toggle request) const {
  return unary<Response>("setKillSwitch", request);
}

asio::awaitable<CallResult<Response>> WireguardClient::setAutoConnectOnRestart(Toggle request) const {
  return unary<Response>("setAutoConnectOnRestart", request);
}

asio::awaitable<CallResult<WireGuardInitialState>> WireguardClient::getInitialState(Empty request) const {
  return unary<WireGuardInitialState>("getInitialState", request);
}

asio::awaitable<CallResult<TunnelStats>> WireguardClient::getTunnelStats(Empty request) const {
  return unary<TunnelStats>("getTunnelStats", request);
}

asio::awaitable<CallResult<std::optional<Response>>> StatusStream::next() {
  auto item = co_await stream_.next();
  if (!item) co_return tl::unexpected(std::move(item.error()));
  if (!*item) co_return std::optional<Response>();
  auto decoded = decode_owned<Response>(std::move(**item));
  if (!decoded) co_return tl::unexpected(Status(Code::kInternal, decoded.error().text()));
  co_return std::optional<Response>(std::move(*decoded));
}

}  // namespace quolm::proto
