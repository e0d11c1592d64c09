#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "custom-plugins/http/bridge_error.hpp"
#include "custom-plugins/http/records.hpp"
#include "custom-plugins/http/url.hpp"
#include "framework/result.hpp"

// The settings of one HTTP client, as `fetch` builds them for one request.
namespace quolm::http {

class CookieJar;

// Resolves host names for one client. Answers are IP address texts (no brackets), best
// first. Blocks until an answer, `deadline` or `cancel`. Thread: any.
class NameResolver {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  virtual ~NameResolver() = default;
  virtual quolm::Result<std::vector<std::string>> resolve(std::string_view host, Deadline deadline,
                                                          std::stop_token cancel) = 0;
};

enum class ProxyReach { kAll, kHttp, kHttps };

// One entry of a no-proxy list: a domain (matching itself and its subdomains), an IP address
// or network, or "*" for every host.
class NoProxy {
 public:
  // Parses a comma-separated list; blanks around entries are ignored, empty entries skipped.
  static NoProxy parse(std::string_view list);
  // `host` as the URL serializes it (IPv6 in brackets).
  bool matches(std::string_view host) const;

 private:
  struct Network {
    std::vector<std::uint8_t> bytes;  // 4 or 16
    unsigned prefix = 0;
  };
  bool all_ = false;
  std::vector<std::string> domains_;
  std::vector<Network> networks_;
};

struct ProxySetting {
  ProxyReach reach = ProxyReach::kAll;
  Url url;  // scheme http, https, socks4, socks4a, socks5 or socks5h, with a host
  std::optional<BasicAuth> basic_auth;
  std::optional<NoProxy> no_proxy;

  // True when this proxy carries a request to `target`.
  bool applies_to(const Url& target) const;
};

// Which redirects the client follows: at most `limit` (0: none, the redirect is the answer),
// and only to URLs that `allowed` admits.
struct RedirectPolicy {
  std::uint64_t limit = 10;
  std::function<bool(const Url&)> allowed;
};

// Everything a client is built from. The hook sees it first, then `fetch` adds its settings.
struct ClientBuilder {
  std::shared_ptr<NameResolver> resolver;  // none: the client cannot reach a host given by name
  std::optional<std::chrono::milliseconds> connect_timeout;
  RedirectPolicy redirects;
  std::vector<ProxySetting> proxies;  // the first that applies is used
  std::shared_ptr<CookieJar> cookie_jar;
};

// The application's adjustment of every client builder, applied before `fetch`'s own
// settings. Thread: any; several `fetch` tasks may apply it at once.
using BuilderAdjustment = std::function<void(ClientBuilder&)>;

// Turns one `UrlOrConfig` into a proxy of the given reach, or the client's error text.
quolm::Result<ProxySetting> make_proxy(const UrlOrConfig& value, ProxyReach reach);
// Adds the proxies of `proxy` in the order all, http, https; the first failure ends it. A
// proxy is an address the request reaches: when `scope_allows` is given, a proxy URL it
// refuses fails with the scope's text (credentials left out of the text).
quolm::Result<void> apply_proxy_config(const Proxy& proxy, ClientBuilder& builder,
                                       const std::function<bool(const Url&)>& scope_allows = {});

}  // namespace quolm::http
