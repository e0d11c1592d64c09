// A proxy's no-proxy list against a request's host, as the URL serializes it. The list's order
// does not matter, "*" takes every host, a list naming the host takes it
// whatever the case, and a domain takes its subdomains. The list runs to the first line feed; the host is the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "custom-plugins/http/client.hpp"
#include "custom-plugins/http/ip_address.hpp"
#include "custom-plugins/http/url.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using quolm::http::NoProxy;
using quolm::testing::check;

std::string reversed_entries(std::string_view list) {
  std::vector<std::string_view> entries;
  for (std::size_t start = 0;;) {
    const auto comma = list.find(',', start);
    entries.push_back(list.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::string out;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    out.append(*it).append(it + 1 == entries.rend() ? "" : ",");
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view list = input.substr(0, newline);
  const std::string_view rest = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  const auto url = quolm::http::Url::parse("http://" + std::string(rest) + "/");
  if (!url) {
    (void)NoProxy::parse(list).matches(rest);
    return 0;
  }
  const std::string host(url->host_text());
  const bool matched = NoProxy::parse(list).matches(host);
  check(NoProxy::parse(reversed_entries(list)).matches(host) == matched);
  check(NoProxy::parse(std::string(list) + ",*").matches(host));
  // A list cannot name a host with a comma, nor the bare root ".".
  if (host.find(',') != std::string::npos || host == ".") return 0;
  check(NoProxy::parse(host).matches(host) && NoProxy::parse(upper(host)).matches(host));
  check(NoProxy::parse(" ." + host + "\t").matches(host) || quolm::http::parse_ip_literal(host));
  if (!quolm::http::parse_ip_literal(host)) {
    if (const auto sub = quolm::http::Url::parse("http://sub." + host + "/"))
      check(NoProxy::parse(host).matches(sub->host_text()));
  }
  return 0;
}
