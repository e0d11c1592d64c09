/*
 * Opens the connection to the service and hands it over only after the server has passed
 * verify_pipe_server. A busy pipe is retried until a time limit, while any other open error ends
 * the attempt at once.
 */
#include "src/ipc/connector.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "framework/log.hpp"
#include "platform/pipe/service_pipe.hpp"
#include "platform/test_overrides/test_overrides.hpp"
#include "src/ipc/windows_ipc/server_auth.hpp"

namespace quolm::ipc {
namespace {

constexpr const char* kTarget = "quolm_desktop_app_lib::ipc::connector";

}  // namespace

std::string service_pipe_name() {
  return platform::test_override_or(platform::TestOverride::kServiceSocket, default_service_pipe_name());
}

asio::awaitable<proto::ConnectResult> open_service_pipe(ConnectorTiming timing) {
  auto executor = co_await asio::this_coro::executor;
  const std::string name = service_pipe_name();
  // A steady clock keeps the limit unaffected by changes to the system time.
  const auto give_up = std::chrono::steady_clock::now() + timing.busy_limit;
  for (;;) {
    auto pipe = platform::open_pipe_once(executor, name);
    if (!pipe) {
      if (!pipe.error().busy) co_return tl::unexpected(pipe.error().text);
      // Checked after an attempt, so the pipe is tried at least once even with a zero limit.
      if (std::chrono::steady_clock::now() >= give_up) co_return tl::unexpected(pipe.error().text);
      asio::steady_timer wait(executor, timing.busy_interval);
      // as_tuple returns a timer error as a value instead of throwing it.
      co_await wait.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      continue;
    }
    // Runs before the stream is returned, so no caller can send data to a rejected server.
    auto verdict = verify_pipe_server(**pipe);
    if (!verdict) {
      QUOLM_ERROR(kTarget, "pipe server auth failed: {}", verdict.error());
      (*pipe)->close();
      co_return tl::unexpected("untrusted pipe server: " + verdict.error());
    }
    co_return std::unique_ptr<platform::ByteStream>(std::move(*pipe));
  }
}

proto::Connector service_pipe_connector(ConnectorTiming timing) {
  // The timing is copied into the lambda, so each call starts a new attempt with its own deadline.
  return [timing]() { return open_service_pipe(timing); };
}

}  // namespace quolm::ipc
