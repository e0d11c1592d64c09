#include "src/ipc/wireguard_ipc/status_watcher.hpp"

#include <chrono>
#include <thread>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "framework/log.hpp"
#include "framework/runtime.hpp"
#include "proto/wireguard_client.hpp"
#include "src/ipc/connector.hpp"
#include "src/ipc/wireguard_ipc/app_emit.hpp"
#include "src/ipc/wireguard_ipc/wireguard.hpp"
#include "src/utils/app_ipc.hpp"

namespace quolm::wireguard_ipc {

namespace {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

void reachable(framework::App& app, bool value) { emit_flag(app, kServiceReachableEvent, value); }

// Reads items until the stream ends, fails or stays silent past the deadline.
asio::awaitable<void> watch(framework::App& app, proto::StatusStream& stream, const StatusWatcherOptions& options) {
  const auto deadline = options.timing.item_deadline;
  while (!options.stop.stop_requested()) {
    auto next = co_await (stream.next() || sleep_for(deadline));
    if (next.index() == 1) {
      QUOLM_WARN(kTarget, "watch_status: no heartbeat within {}s; treating service as unreachable",
                 std::chrono::duration<double>(deadline).count());
      reachable(app, false);
      co_return;
    }
    auto& item = std::get<0>(next);
    if (!item) {
      QUOLM_WARN(kTarget, "watch_status stream error: {}", item.error().to_string());
      reachable(app, false);
      co_return;
    }
    if (!*item) {
      reachable(app, false);  // a normal end
      co_return;
    }
    reachable(app, true);
    if (const auto kill_switch = (*item)->kill_switch) emit_flag(app, kKillSwitchStatusEvent, *kill_switch);
  }
}

}  // namespace

asio::awaitable<void> status_watcher_loop(framework::App& app, StatusWatcherOptions options) {
  const auto executor = co_await asio::this_coro::executor;
  while (!options.stop.stop_requested()) {
    auto endpoint = options.build_endpoint ? options.build_endpoint() : utils::build_ipc_endpoint();
    if (!endpoint) {
      QUOLM_WARN(kTarget, "status watcher: connector build failed: {}", endpoint.error());
      co_await sleep_for(options.timing.pause);
      continue;
    }
    // This pass's own channel; it connects (pipe and server check) on the call below.
    proto::WireguardClient client(proto::Channel(
        executor, std::move(*endpoint), options.connector ? options.connector() : ipc::service_pipe_connector()));
    {
      auto call = co_await client.watchStatus(proto::Empty{});
      if (!call) {
        QUOLM_WARN(kTarget, "watch_status connect failed: {}", call.error().to_string());
        reachable(app, false);
      } else {
        reachable(app, true);  // accepted: no need to wait for a first item
        co_await watch(app, *call, options);
      }
    }  // the stream (and with it the call) is released here
    co_await sleep_for(options.timing.pause);
  }  // the client and its channel go with each pass, closing the pipe
}

void run_status_watcher(framework::App& app, StatusWatcherOptions options) {
  std::unique_ptr<asio::io_context> runtime;
  try {
    runtime = std::make_unique<asio::io_context>(1);  // current-thread: one thread runs everything
  } catch (const std::exception& e) {
    QUOLM_ERROR(kTarget, "status watcher: failed to build runtime: {}", e.what());
    return;
  }
  asio::co_spawn(*runtime, status_watcher_loop(app, std::move(options)), [](std::exception_ptr error) {
    framework::log_task_failure("status watcher", error);
  });
  runtime->run();
}

}  // namespace quolm::wireguard_ipc
