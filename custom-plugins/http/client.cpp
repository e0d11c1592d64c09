/*
 * Turns configured proxy values into the ProxySetting entries of a ClientBuilder, and decides for
 * a request's URL whether an entry applies. apply_proxy_config passes each value to make_proxy,
 * which checks the URL and has NoProxy::parse read the exclusion list. When a request is sent,
 * applies_to checks the scheme and then asks NoProxy::matches about the host. Bad proxy URLs are
 * reported as errors, while parsing an exclusion list has no failure result.
 */
#include "custom-plugins/http/client.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "custom-plugins/http/ip_address.hpp"

namespace quolm::http {
namespace {

// The result points into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, pass
// through.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The length of the result, 4 or 16, carries the address family; prefix_equal relies on it to keep
// IPv4 and IPv6 apart.
std::vector<std::uint8_t> address_bytes(const IpAddress& address) {
  const auto all = address.bytes();
  return {all.begin(), all.begin() + (address.is_v4() ? 4 : 16)};
}

bool prefix_equal(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, unsigned bits) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size() && bits > 0; ++i) {
    const unsigned take = std::min(bits, 8u);
    // The shift is done in int and the cast drops the upper bits: for take 4, 0xFF0 becomes 0xF0.
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
    if ((a[i] & mask) != (b[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// The URL's text with any user name and password left out.
std::string without_credentials(const Url& url) {
  std::string text = url.href();
  if (url.username().empty() && url.password().empty()) return text;
  const std::size_t start = text.find("://") + 3;  // a URL with credentials has a host
  const std::size_t at = text.find('@', start);    // userinfo holds no raw '@'
  return text.erase(start, at + 1 - start);
}

constexpr std::string_view kProxySchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

}  // namespace

NoProxy NoProxy::parse(std::string_view list) {
  NoProxy out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view entry = trim(list.substr(0, comma));
    // The last entry has no comma; emptying the list then ends the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      out.all_ = true;
      continue;
    }
    std::string_view address = entry;
    unsigned prefix = 0;
    bool has_prefix = false;
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
      address = entry.substr(0, slash);
      const auto digits = entry.substr(slash + 1);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      has_prefix = ec == std::errc() && end == digits.data() + digits.size();
    }
    if (auto ip = parse_ip_literal(address)) {
      const unsigned width = ip->is_v4() ? 32 : 128;
      if (has_prefix && prefix > width) continue;
      // A plain address gets its full width as prefix and so matches only itself.
      out.networks_.push_back(Network{address_bytes(*ip), has_prefix ? prefix : width});
      continue;
    }
    std::string_view domain = entry;
    if (domain.starts_with('.')) domain.remove_prefix(1);
    if (!domain.empty()) out.domains_.push_back(lower(domain));
  }
  return out;
}

// An address is compared with networks only and a name with domains only; a name is not resolved
// to test it against a network.
bool NoProxy::matches(std::string_view host) const {
  if (all_) return true;
  if (auto ip = parse_ip_literal(host)) {
    const auto bytes = address_bytes(*ip);
    return std::any_of(networks_.begin(), networks_.end(),
                       [&](const Network& n) { return prefix_equal(n.bytes, bytes, n.prefix); });
  }
  const std::string name = lower(host);
  return std::any_of(domains_.begin(), domains_.end(), [&](const std::string& d) {
    // The dot check keeps matches on label borders: for "example.com", "api.example.com" has '.'
    // at index 3 and matches, while "badexample.com" has 'd' at index 2 and does not. The size
    // test comes first so that the index cannot wrap below zero.
    return name == d || (name.size() > d.size() && name.ends_with(d) && name[name.size() - d.size() - 1] == '.');
  });
}

bool ProxySetting::applies_to(const Url& target) const {
  if (reach == ProxyReach::kHttp && target.scheme() != "http") return false;
  if (reach == ProxyReach::kHttps && target.scheme() != "https") return false;
  return !(no_proxy && no_proxy->matches(target.host_text()));
}

quolm::Result<ProxySetting> make_proxy(const UrlOrConfig& value, ProxyReach reach) {
  const auto* config = std::get_if<ProxyConfig>(&value);
  const std::string& text = config ? config->url : std::get<std::string>(value);
  auto url = Url::parse(text);
  if (!url) {
    return tl::unexpected(network_error(fmt::format("builder error: invalid proxy URL: {}", url_error_text(url.error()))));
  }
  const bool known = std::find(std::begin(kProxySchemes), std::end(kProxySchemes), url->scheme()) != std::end(kProxySchemes);
  if (!known) return tl::unexpected(network_error(fmt::format("builder error: unknown proxy scheme {}", url->scheme())));
  if (url->host_text().empty()) return tl::unexpected(network_error("builder error: proxy URL has no host"));
  ProxySetting proxy{reach, std::move(*url), std::nullopt, std::nullopt};
  if (config) {
    proxy.basic_auth = config->basic_auth;
    if (config->no_proxy) proxy.no_proxy = NoProxy::parse(*config->no_proxy);
  }
  return proxy;
}

// Proxies added before a failure stay in the builder. The order matters because the first proxy
// that applies is used: with `all` set, the other two are reached only for hosts that its
// exclusion list matches.
quolm::Result<void> apply_proxy_config(const Proxy& proxy, ClientBuilder& builder,
                                       const std::function<bool(const Url&)>& scope_allows) {
  const std::pair<const std::optional<UrlOrConfig>*, ProxyReach> keys[] = {
      {&proxy.all, ProxyReach::kAll}, {&proxy.http, ProxyReach::kHttp}, {&proxy.https, ProxyReach::kHttps}};
  for (const auto& [value, reach] : keys) {
    if (!*value) continue;
    auto made = make_proxy(**value, reach);
    if (!made) return tl::unexpected(made.error());
    if (scope_allows && !scope_allows(made->url))
      return tl::unexpected(url_not_allowed(without_credentials(made->url)));
    builder.proxies.push_back(std::move(*made));
  }
  return {};
}

}  // namespace quolm::http
