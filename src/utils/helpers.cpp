/*
 * Implements the log and host-lookup commands on top of plain functions that need no runtime. A
 * command's entry point only spawns a coroutine; the coroutine hands the slow file or resolver
 * work to the blocking pool, waits for it and answers through the invoke's resolver. Jobs capture
 * copies of what they use. The two log commands tell a job that threw from a job that returned an
 * error, while the host lookup falls back to the name it was given.
 */
#include "src/utils/helpers.hpp"

#include <system_error>

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/args.hpp"

namespace quolm::utils {

std::string export_file_name(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Fractions of a second are cut off: 1000.9 s after the epoch gives the number 1000. The clamp
  // keeps a clock set before 1970 from putting a minus sign into the name.
  return fmt::format("{}{}.log", kExportPrefix, seconds < 0 ? 0 : seconds);
}

Result<std::string> copy_service_log(const std::filesystem::path& file, const std::filesystem::path& folder,
                                     const SystemClock& clock) {
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  // Tested before the folder is made, so an export with no log leaves no empty folder behind.
  if (ec) return fail(HelperCode::kNoLog, "No service log found to export");
  const bool created = std::filesystem::create_directories(folder, ec);
  if (ec) return fail(HelperCode::kCreateDir, fmt::format("failed to create log dir: {}", ec.message()));
  // True only when this call made the folder; one that already existed keeps its permissions.
  if (created) {
    // The log folder holds the application's log too: keep it private to the user.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  }
  const auto target = folder / export_file_name(clock ? clock() : std::chrono::system_clock::now());
  // Names differ by whole seconds, so a second export within the same second has the same target.
  // It replaces the first copy instead of failing.
  std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(HelperCode::kCopy, fmt::format("failed to copy service log: {}", ec.message()));
  return path_text(target);
}

bool is_ip_literal(std::string_view text) {
  // A zone ("fe80::1%eth0") is not part of the usual text form.
  if (text.empty() || text.find('%') != std::string_view::npos) return false;
  std::error_code ec;
  (void)asio::ip::make_address_v4(std::string(text), ec);
  if (!ec) return true;
  (void)asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

Result<std::vector<ResolvedAddress>> system_resolve(const std::string& host) {
  // Never run: the resolve call below is synchronous and blocks its thread, which is why
  // resolve_host goes through the blocking pool. The context is there because a resolver needs
  // one.
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::error_code ec;
  // No flags: every address the system knows, in its order (no filtering by configured families).
  const auto results = resolver.resolve(host, "0", asio::ip::resolver_base::flags(), ec);
  if (ec) return fail(HelperCode::kLookup, ec.message());
  std::vector<ResolvedAddress> out;
  for (const auto& entry : results) {
    const auto address = entry.endpoint().address();
    if (address.is_v4()) {
      out.push_back({true, address.to_v4().to_string()});
    } else {
      // Without its zone: the interface cannot use a scope id.
      out.push_back({false, asio::ip::address_v6(address.to_v6().to_bytes()).to_string()});
    }
  }
  return out;
}

std::string lookup_host_address(const std::string& host, const HostResolver& resolve) {
  auto addresses = resolve(host);
  // Also guards front() below, which needs a non-empty list.
  if (!addresses || addresses->empty()) return host;
  for (const auto& address : *addresses) {
    if (address.v4) return address.text;
  }
  return addresses->front().text;
}

// --- commands ---

namespace {

asio::awaitable<void> get_service_logs_task(framework::Invoke invoke, HelperDeps deps) {
  // Two layers of outcome: an empty optional means the job threw, a filled one holds the job's own
  // Result, which may still be an error. The replies below test them in that order.
  std::optional<Result<std::vector<std::string>>> lines;
  std::string task_failure;
  try {
    // The path function is called inside the job, so finding the path happens on the pool too.
    auto job = [path = deps.service_log] { return read_service_log(path()); };
    lines = co_await run_blocking_job(invoke.app->runtime(), std::move(job));
  } catch (const std::exception& e) {
    task_failure = e.what();
  }
  if (!lines) {
    invoke.resolver.reject_text(fmt::format("service log task failed: {}", task_failure));
  } else if (!*lines) {
    invoke.resolver.reject_text((*lines).error().message);
  } else {
    invoke.resolver.resolve(nlohmann::json(**lines));
  }
}

asio::awaitable<void> export_service_logs_task(framework::Invoke invoke, AppLogDir app_log_dir, HelperDeps deps) {
  // Resolved before any job starts; an empty function becomes an ordinary error and not a throw.
  auto folder = app_log_dir ? app_log_dir() : Result<std::filesystem::path>(fail("no log folder"));
  if (!folder) {
    invoke.resolver.reject_text(fmt::format("failed to resolve app log dir: {}", folder.error().message));
    co_return;
  }
  std::optional<Result<std::string>> copied;
  std::string task_failure;
  // Everything is captured by value, so the job does not refer back to this coroutine's variables.
  auto job = [path = deps.service_log, folder = *folder, clock = deps.clock] { return copy_service_log(path(), folder, clock); };
  try {
    copied = co_await run_blocking_job(invoke.app->runtime(), std::move(job));
  } catch (const std::exception& e) {
    task_failure = e.what();
  }
  if (!copied) {
    invoke.resolver.reject_text(fmt::format("service log export task failed: {}", task_failure));
  } else if (!*copied) {
    invoke.resolver.reject_text((*copied).error().message);
  } else {
    invoke.resolver.resolve(nlohmann::json(**copied));
  }
}

asio::awaitable<void> resolve_host_task(framework::Invoke invoke, HelperDeps deps) {
  auto host = framework::read_arg<std::string>(invoke.body, invoke.command, "host");
  if (!host) {
    // The only rejection in this task: a lookup that fails still resolves, with the host itself.
    invoke.resolver.reject_text(host.error().message);
    co_return;
  }
  // A literal needs no lookup and is returned exactly as written, without a trip to the pool.
  if (is_ip_literal(*host)) {
    invoke.resolver.resolve(nlohmann::json(*host));
    co_return;
  }
  // Set beforehand so that an exception from the job leaves a usable answer.
  std::string answer = *host;
  try {
    auto job = [h = *host, resolve = deps.resolve] { return lookup_host_address(h, resolve); };
    answer = co_await run_blocking_job(invoke.app->runtime(), std::move(job));
  } catch (const std::exception&) {
    // The job did not complete: answer with the host as given.
  }
  invoke.resolver.resolve(nlohmann::json(answer));
}

}  // namespace

void get_service_logs(framework::Invoke invoke, HelperDeps deps) {
  // Taken out first, because the next statement moves invoke into the task. The task's parameters
  // are values, so its frame owns them after this function has returned.
  auto& runtime = invoke.app->runtime();
  runtime.co_spawn("get_service_logs", get_service_logs_task(std::move(invoke), std::move(deps)));
}

void export_service_logs(framework::Invoke invoke, AppLogDir app_log_dir, HelperDeps deps) {
  auto& runtime = invoke.app->runtime();
  runtime.co_spawn("export_service_logs",
                   export_service_logs_task(std::move(invoke), std::move(app_log_dir), std::move(deps)));
}

void resolve_host(framework::Invoke invoke, HelperDeps deps) {
  auto& runtime = invoke.app->runtime();
  runtime.co_spawn("resolve_host", resolve_host_task(std::move(invoke), std::move(deps)));
}

}  // namespace quolm::utils
