#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "framework/invoke.hpp"
#include "framework/result.hpp"
#include "src/ipc/logout/kill_switch.hpp"
#include "src/ipc/logout/revocation_client.hpp"

// Sign-out: the logout_cleanup command and its background task (kill switch off through the
// tunnel service, then address release and token revocation at the provider). The outcome
// reaches only the log; the token never does.
namespace quolm::ipc::logout {

inline constexpr std::string_view kLogTarget = "quolm_desktop_app_lib::ipc::logout";
inline constexpr std::string_view kCommand = "logout_cleanup";
inline constexpr std::string_view kEmptyToken = "logout_cleanup: empty token";

enum class LogoutCode { kTokenEmpty = 70 };  // "logout_cleanup: empty token"

// Waits between attempts without holding a thread. Tests inject one that only records.
using Sleeper = std::function<asio::awaitable<void>(std::chrono::seconds)>;
Sleeper timer_sleeper();

struct LogoutServices {
  KillSwitchLinkFactory kill_switch;
  Sleeper sleep = timer_sleeper();
  std::string api_base_url;         // HTTPS, path "/v3", no trailing slash
  RevocationOptions http;           // one client per request
  asio::any_io_executor blocking;   // where the HTTP exchanges run (required)
};

// The build's provider API base URL and CA settings; test builds may take them from
// QUOLM_TEST_PROVIDER_API_BASE_URL and QUOLM_TEST_CA_FILE.
std::string provider_api_base_url();
RevocationOptions default_revocation_options();

// The program's services: timer waits, the build's provider settings.
LogoutServices make_logout_services(KillSwitchLinkFactory kill_switch, asio::any_io_executor blocking);

struct LogoutArgs {
  std::string token;
  std::optional<std::string> ip_id;
};

// Reads `token` (required text) then `ip_id` (optional text; absent or null = none).
Result<LogoutArgs> read_logout_args(const framework::InvokeBody& body);

// The address-release URL, or none when the id cannot be one path segment ("." or "..").
// The id is percent-encoded, so "/", "?" or "#" stay inside the segment.
std::optional<std::string> address_release_url(std::string_view base, std::string_view ip_id);
std::string token_revocation_url(std::string_view base);

// The command body: refuses an empty token, otherwise starts the task on `tasks` without
// waiting for it. Thread: any.
Result<void> logout_cleanup(LogoutArgs args, const LogoutServices& services, const asio::any_io_executor& tasks);

// Adapter for the dispatcher: reads the arguments and answers null or the rejection text.
void answer_logout_cleanup(framework::Invoke& invoke, const LogoutServices& services,
                           const asio::any_io_executor& tasks);

asio::awaitable<void> logout_background_cleanup(std::string token, std::optional<std::string> ip_id,
                                                LogoutServices services);
asio::awaitable<void> disable_kill_switch_with_retries(const LogoutServices& services);
asio::awaitable<void> send_revocation_request(std::string_view tag, std::string url, std::string_view token,
                                              const LogoutServices& services);

}  // namespace quolm::ipc::logout
