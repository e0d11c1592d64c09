#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "custom-plugins/http/answer_cache.hpp"
#include "custom-plugins/http/hosts_file.hpp"
#include "custom-plugins/http/ip_address.hpp"
#include "framework/result.hpp"

namespace quolm::http {

// One name server: builds use port 53; test builds may name another port.
struct NameServer {
  IpAddress address;
  std::uint16_t port = 53;

  friend bool operator==(const NameServer&, const NameServer&) = default;
};

// Reads "192.0.2.1", "192.0.2.1:5353", "2001:db8::1" or "[2001:db8::1]:5353".
quolm::Result<NameServer> parse_name_server(std::string_view text);

struct ResolverOptions {
  // Time-out of one query; each retry waits longer, as the DNS library does.
  std::chrono::milliseconds query_timeout{5000};
  // Tries of one query against each server.
  int attempts = 2;
  std::string hosts_file = system_hosts_file_path();
  // The clock that answers' times to live run on.
  AnswerCache::Clock now = [] { return std::chrono::steady_clock::now(); };
};

// Resolves host names only through the listed name servers, over UDP, never the system's
// own: hosts file first, then the answer cache (32 entries), then the servers. IPv4 is asked
// first; IPv6 only when that finds no address. A server's negative answer is final.
// Thread: any; lookups may run at once and share the cache.
class FixedNameServerResolver {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Reads the hosts file now; a missing one leaves the table empty.
  FixedNameServerResolver(std::vector<NameServer> servers, ResolverOptions options = {});

  FixedNameServerResolver(const FixedNameServerResolver&) = delete;
  FixedNameServerResolver& operator=(const FixedNameServerResolver&) = delete;

  // The addresses of `host`, one family, in the answer's order. An IP literal (an IPv6 one
  // with or without brackets) is answered as it is. Blocks the calling thread until an
  // answer, `deadline`, or `cancel`; run it on the blocking pool.
  quolm::Result<std::vector<IpAddress>> resolve(std::string_view host, Deadline deadline,
                                                std::stop_token cancel = {});

 private:
  const std::vector<NameServer> servers_;
  const ResolverOptions options_;
  const HostsTable hosts_;
  AnswerCache cache_;
};

// What the bridge's client builder applies to every HTTP client: it holds the name-server
// list for the life of the process. Immutable; Thread: any.
class ClientBuilderHook {
 public:
  // `options` stay the defaults in the program; tests point them at their own hosts file.
  explicit ClientBuilderHook(std::vector<NameServer> servers, ResolverOptions options = {})
      : servers_(std::move(servers)), options_(std::move(options)) {}

  // The hook's body for one client: a fresh resolver with an empty cache and a fresh reading
  // of the hosts file, which may block on the file system: never call it on the main thread.
  // Cannot fail.
  std::shared_ptr<FixedNameServerResolver> make_resolver() const;

  const std::vector<NameServer>& name_servers() const { return servers_; }

 private:
  const std::vector<NameServer> servers_;
  const ResolverOptions options_;
};

using ClientBuilderHookPtr = std::shared_ptr<const ClientBuilderHook>;

// Wraps the list into the hook; no I/O.
ClientBuilderHookPtr make_client_builder_hook(std::vector<NameServer> name_servers, ResolverOptions options = {});

}  // namespace quolm::http
