#pragma once
// The service-log commands and host lookup. They talk to the file system and the system's
// resolver, not to the tunnel service, and write no log lines.
//
// Commands: each takes the invoke over and starts its own task on the application's runtime;
// the dispatcher only calls it (Thread: main). The file and resolver work runs as one job on the
// runtime's blocking pool.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <cstdio>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "framework/invoke.hpp"
#include "framework/result.hpp"
#include "framework/runtime.hpp"
#include "src/utils/service_log.hpp"

namespace quolm::utils {

// Runs `job` once on the runtime's blocking pool (see framework::Runtime::run_blocking).
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking_job(framework::Runtime& runtime, F job) {
  return runtime.run_blocking(std::move(job));
}

inline constexpr std::string_view kExportPrefix = "QuolmVPN-Service-";

// --- exporting ---

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// "QuolmVPN-Service-<unix seconds>.log"; 0 before 1970.
std::string export_file_name(std::chrono::system_clock::time_point now);

// Copies `file` into `folder` (created with its parents) under the export name and returns the
// copy's full path as text. Failures: "No service log found to export", "failed to create log
// dir: {}", "failed to copy service log: {}".
Result<std::string> copy_service_log(const std::filesystem::path& file, const std::filesystem::path& folder,
                                     const SystemClock& clock = {});

// --- host lookup ---

// The addresses the system's resolver gives for (host, port 0), in its order, as address texts
// tagged with their family; an error when the lookup fails.
struct ResolvedAddress {
  bool v4 = false;
  std::string text;  // dotted decimal, or the compressed IPv6 form without zone
};
using HostResolver = std::function<Result<std::vector<ResolvedAddress>>(const std::string& host)>;
Result<std::vector<ResolvedAddress>> system_resolve(const std::string& host);

// True when the whole text is an IPv4 address in dotted decimal or an IPv6 address in its usual
// form (no brackets, port or zone).
bool is_ip_literal(std::string_view text);

// The first IPv4 address, else the first address, else (and on failure) the host unchanged.
std::string lookup_host_address(const std::string& host, const HostResolver& resolve = system_resolve);

// --- commands ---

// The application's log folder, as the framework resolves it.
using AppLogDir = std::function<Result<std::filesystem::path>()>;

// Test seams; the defaults are the real file and resolver.
struct HelperDeps {
  std::function<std::filesystem::path()> service_log = service_log_path;
  SystemClock clock;
  HostResolver resolve = system_resolve;
};

// get_service_logs: [text] newest first | "failed to read service log: {}" | "service log task failed: {}"
void get_service_logs(framework::Invoke invoke, HelperDeps deps = {});
// export_service_logs: the copy's path | "failed to resolve app log dir: {}" | the copy's failure
// texts | "service log export task failed: {}"
void export_service_logs(framework::Invoke invoke, AppLogDir app_log_dir, HelperDeps deps = {});
// resolve_host {"host"}: an address text or the host unchanged; never rejected by the body.
void resolve_host(framework::Invoke invoke, HelperDeps deps = {});

}  // namespace quolm::utils
