#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "custom-plugins/http/bridge_error.hpp"
#include "custom-plugins/http/client.hpp"
#include "custom-plugins/http/records.hpp"
#include "custom-plugins/http/url.hpp"

// `fetch`'s preparation: method and header rules, the bridge's own headers, the scheme and
// scope checks and the client settings. Pure: nothing here touches the network.
namespace quolm::http {

// Request headers: lower-case names, appended in order, a name may repeat.
class HeaderList {
 public:
  void append(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
  bool contains(std::string_view lower_name) const;
  const std::vector<HeaderPair>& entries() const { return entries_; }

 private:
  std::vector<HeaderPair> entries_;
};

// The default user-agent text: the bridge's name and version.
inline constexpr std::string_view kDefaultUserAgent = "quolm-http-bridge/3.2.0";

// True for an HTTP method token (1 or more token characters).
bool is_valid_method(std::string_view method);
// True for an HTTP field name (1 to 65535 token characters, any case).
bool is_valid_header_name(std::string_view name);
// Horizontal tab and bytes from 32 up, 127 excepted.
bool is_valid_header_value(std::string_view value);
// `lower_name` is lower case.
bool is_forbidden_header(std::string_view lower_name);

// An http or https request, ready to be handed to the engine.
struct NetworkRequest {
  std::string method;
  Url url;
  HeaderList headers;
  std::optional<std::vector<std::uint8_t>> body;
  ClientBuilder client;
};

// A response made without a request (a data: URL).
struct ReadyResponse {
  std::uint16_t status = 200;
  std::vector<HeaderPair> headers;
  std::vector<std::uint8_t> body;
};

using PreparedRequest = std::variant<NetworkRequest, ReadyResponse>;

// What `fetch` needs besides the record.
struct FetchContext {
  BuilderAdjustment hook;                 // applied first to the builder, when present
  std::shared_ptr<CookieJar> cookie_jar;  // the one jar of the process
  std::optional<std::string> page_url;    // the calling web view's URL, when it can be read
  // The scope check for http(s) URLs; also consulted at every redirect and for every proxy.
  std::function<bool(const Url&)> scope_allows;
};

// Checks the record and builds the request; the first failure wins, in the order method,
// headers, scheme, scope, body size, proxies (each held to the scope like the URL).
quolm::Result<PreparedRequest> prepare_fetch(ClientConfig config, const FetchContext& context);

}  // namespace quolm::http
