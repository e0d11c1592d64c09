/*
 * Runs the sign-out. The command checks its arguments, starts a detached task and answers at once,
 * so later failures show up only in the log. The task turns the kill switch off, releases the
 * address and deletes the token, one after another; a step that gives up does not stop the next.
 * Both the kill-switch step and the HTTP requests retry with the same growing waits.
 */
#include "src/ipc/logout/logout.hpp"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "framework/args.hpp"
#include "framework/log.hpp"
#include "custom-plugins/http/percent_encoding.hpp"
#include "framework/runtime.hpp"
#include "platform/test_overrides/test_overrides.hpp"

namespace quolm::ipc::logout {
namespace {

// Five attempts have four waits between them, so a step that keeps failing spends 2 + 4 + 8 + 16 =
// 30 seconds waiting, besides the attempts themselves.
constexpr std::uint32_t kMaxAttempts = 5;

// 2, 4, 8 and 16 seconds after attempts 1 to 4.
std::chrono::seconds wait_after(std::uint32_t attempt) { return std::chrono::seconds(1u << attempt); }

}  // namespace

// The timer runs on the awaiting coroutine's executor and lives in the coroutine's frame until it
// fires. The lambda captures nothing, so the coroutine does not depend on the Sleeper object
// staying alive.
Sleeper timer_sleeper() {
  return [](std::chrono::seconds duration) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  };
}

std::string provider_api_base_url() {
  return platform::test_override_or(platform::TestOverride::kProviderApiBaseUrl, QUOLM_PROVIDER_API_BASE_URL);
}

RevocationOptions default_revocation_options() {
  RevocationOptions options;
  options.ca_file = platform::test_override_or(platform::TestOverride::kCaFile, "");
  return options;
}

// `sleep` is not set here and keeps its default, timer_sleeper().
LogoutServices make_logout_services(KillSwitchLinkFactory kill_switch, asio::any_io_executor blocking) {
  LogoutServices services;
  services.kill_switch = std::move(kill_switch);
  services.api_base_url = provider_api_base_url();
  services.http = default_revocation_options();
  services.blocking = std::move(blocking);
  return services;
}

// The token is read first, so its error is the one reported when both arguments are bad.
Result<LogoutArgs> read_logout_args(const framework::InvokeBody& body) {
  auto token = framework::read_arg<std::string>(body, kCommand, "token");
  if (!token) return tl::unexpected(token.error());
  auto ip_id = framework::read_optional_arg<std::string>(body, kCommand, "ip_id");
  // Tests the Result, not the optional inside it: an absent ip_id is a success holding none.
  if (!ip_id) return tl::unexpected(ip_id.error());
  return LogoutArgs{std::move(*token), std::move(*ip_id)};
}

std::optional<std::string> address_release_url(std::string_view base, std::string_view ip_id) {
  // Percent-encoding leaves dots as they are, and URL parsers resolve such segments: "/ips/.."
  // would lose its "/ips" part. Other ids are encoded, "a/b" becoming "a%2Fb".
  if (ip_id == "." || ip_id == "..") return std::nullopt;
  std::string url(base);
  url += "/ips/";
  http::append_percent_encoded(url, ip_id, http::EncodeSet::kAllButUnreserved);
  return url;
}

std::string token_revocation_url(std::string_view base) { return std::string(base) + "/tokens?purge_resources=true"; }

// Success means the task was started, not that anything was revoked. The task takes its arguments
// by value, services included, so the caller's objects may go away while it runs.
Result<void> logout_cleanup(LogoutArgs args, const LogoutServices& services, const asio::any_io_executor& tasks) {
  if (args.token.empty()) return fail(LogoutCode::kTokenEmpty, std::string(kEmptyToken));
  // Nobody awaits or cancels the task; a failure that escapes it is logged.
  asio::co_spawn(tasks, logout_background_cleanup(std::move(args.token), std::move(args.ip_id), services),
                 [](std::exception_ptr error) { framework::log_task_failure("logout_background_cleanup", error); });
  return {};
}

// Each path answers the invoke exactly once; the returns after a rejection keep the final resolve
// from running too.
void answer_logout_cleanup(framework::Invoke& invoke, const LogoutServices& services,
                           const asio::any_io_executor& tasks) {
  auto args = read_logout_args(invoke.body);
  if (!args) {
    invoke.resolver.reject_text(args.error().message);
    return;
  }
  if (auto started = logout_cleanup(std::move(*args), services, tasks); !started) {
    invoke.resolver.reject_text(started.error().message);
    return;
  }
  invoke.resolver.resolve(nullptr);
}

// Owns its arguments because nobody waits for it. The steps below borrow them by reference or
// view, which holds since each is awaited before this frame ends.
asio::awaitable<void> logout_background_cleanup(std::string token, std::optional<std::string> ip_id,
                                                LogoutServices services) {
  QUOLM_INFO(kLogTarget, "logout_cleanup: starting (token_present={}, ip_id={})", !token.empty(),
             ip_id ? std::string_view(*ip_id) : std::string_view("<none>"));

  // The HTTP requests start only once the switch is off or its attempts are used up.
  co_await disable_kill_switch_with_retries(services);

  // A missing, empty or unusable id skips the release alone; the token is deleted in any case.
  if (!ip_id) {
    QUOLM_WARN(kLogTarget, "logout_cleanup: no ip_id provided — skipping IP release");
  } else if (ip_id->empty()) {
    QUOLM_WARN(kLogTarget, "logout_cleanup: ip_id was empty — skipping IP release");
  } else if (auto url = address_release_url(services.api_base_url, *ip_id)) {
    co_await send_revocation_request("remove_ip", std::move(*url), token, services);
  } else {
    QUOLM_WARN(kLogTarget, "logout_cleanup: ip_id is not a valid path segment — skipping IP release");
  }

  // Comes last because the release above authenticates with the same token.
  co_await send_revocation_request("delete_token", token_revocation_url(services.api_base_url), token, services);

  QUOLM_INFO(kLogTarget, "logout_cleanup: background revocation finished");
}

asio::awaitable<void> disable_kill_switch_with_retries(const LogoutServices& services) {
  for (std::uint32_t attempt = 1;; ++attempt) {
    // Stays in place when no factory was supplied, so that case is logged and retried like a
    // failed call.
    Result<bool> outcome = fail("no link to the tunnel service");
    if (services.kill_switch) {
      // The attempt's endpoint, channel and client live only inside this block.
      auto link = services.kill_switch();
      if (link) {
        outcome = co_await (*link)->disable_kill_switch();
      } else {
        outcome = tl::unexpected(link.error());
      }
    }

    // The reply carries the switch's state, so false is the wanted answer. True means still armed
    // and is retried just like an error.
    if (outcome && !*outcome) {
      QUOLM_INFO(kLogTarget, "logout_cleanup[kill_switch]: disabled");
      co_return;
    }
    if (outcome) {
      QUOLM_WARN(kLogTarget, "logout_cleanup[kill_switch]: still reports ON after disable (attempt {})", attempt);
    } else {
      QUOLM_WARN(kLogTarget, "logout_cleanup[kill_switch]: disable failed (attempt {}): {}", attempt,
                 outcome.error().message);
    }
    // Checked before the wait, so the fifth failure ends the step without a pointless sleep.
    if (attempt >= kMaxAttempts) {
      QUOLM_ERROR(kLogTarget, "logout_cleanup[kill_switch]: giving up after {} attempts — kill switch may still be armed",
                  attempt);
      co_return;
    }
    co_await services.sleep(wait_after(attempt));
  }
}

// Sends one DELETE and repeats it after transport errors and after statuses outside 2xx and 4xx.
// One client serves all attempts; failing to build it ends the step without a retry.
asio::awaitable<void> send_revocation_request(std::string_view tag, std::string url, std::string_view token,
                                              const LogoutServices& services) {
  auto client = RevocationClient::build(services.http);
  if (!client) {
    QUOLM_ERROR(kLogTarget, "logout_cleanup[{}]: client build failed: {}", tag, client.error().message);
    co_return;
  }
  for (std::uint32_t attempt = 1;; ++attempt) {
    // The exchange blocks a thread of the blocking pool, never a task thread.
    auto outcome = *co_await asio::co_spawn(
        services.blocking,
        [&]() -> asio::awaitable<std::optional<Result<RevocationResponse>>> {
          // The captured references stay valid because the awaiting frame is suspended until the
          // exchange ends. Should it throw, use_awaitable rethrows here, so the dereference above
          // sees only a filled optional.
          co_return (*client)->send_delete(url, token);
        },
        asio::use_awaitable);

    if (!outcome) {
      QUOLM_WARN(kLogTarget, "logout_cleanup[{}]: request failed (attempt {}): {}", tag, attempt,
                 outcome.error().message);
    } else if (outcome->status >= 200 && outcome->status <= 299) {
      QUOLM_INFO(kLogTarget, "logout_cleanup[{}]: ok ({})", tag, status_text(outcome->status));
      co_return;
    } else if (outcome->status >= 400 && outcome->status <= 499) {
      QUOLM_WARN(kLogTarget, "logout_cleanup[{}]: client error {}; not retrying. body: {}", tag,
                 status_text(outcome->status), outcome->excerpt);
      co_return;
    } else {
      QUOLM_WARN(kLogTarget, "logout_cleanup[{}]: server error {} (attempt {}). body: {}", tag,
                 status_text(outcome->status), attempt, outcome->excerpt);
    }
    if (attempt >= kMaxAttempts) {
      QUOLM_ERROR(kLogTarget, "logout_cleanup[{}]: giving up after {} attempts", tag, attempt);
      co_return;
    }
    co_await services.sleep(wait_after(attempt));
  }
}

}  // namespace quolm::ipc::logout
