/*
 * Turns a page's request record into either a finished answer or a request ready to send. The
 * method and headers are judged first, whatever the scheme; a data: URL is then answered on the
 * spot, and an http or https URL goes on through the scope and body size checks. Client settings
 * are layered onto a fresh builder, and the bridge's own headers are appended last, after the
 * caller's have been filtered.
 */
#include "custom-plugins/http/prepare.hpp"

#include <algorithm>
#include <array>

#include "custom-plugins/http/data_branch.hpp"

namespace quolm::http {
namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

constexpr std::array<std::string_view, 19> kForbiddenNames = {
    "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
    "connection",     "content-length",  "cookie",                         "date",
    "dnt",            "expect",          "host",                           "origin",
    "referer",        "set-cookie",      "te",                             "trailer",
    "transfer-encoding", "upgrade",      "via",
};

// Stops at the first bad pair. A forbidden name must still be a valid token, because the name
// check comes before the drop.
quolm::Result<HeaderList> build_header_list(const std::vector<HeaderPair>& pairs) {
  HeaderList list;
  for (const auto& [name, value] : pairs) {
    if (!is_valid_header_name(name)) return tl::unexpected(invalid_header_name());
    std::string lower = to_lower_ascii(name);
    if (is_forbidden_header(lower)) continue;  // dropped silently; its value is not examined
    if (!is_valid_header_value(value)) return tl::unexpected(invalid_header_value());
    list.append(std::move(lower), value);
  }
  return list;
}

}  // namespace

bool HeaderList::contains(std::string_view lower_name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const HeaderPair& e) { return e.first == lower_name; });
}

bool is_valid_method(std::string_view method) { return is_token(method); }

bool is_valid_header_name(std::string_view name) { return name.size() <= 65535 && is_token(name); }

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // The unsigned cast lets bytes from 0x80 up pass; as a signed char they would be negative and
    // fail the range test. An empty value is valid.
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c != 127);
  });
}

// The comparison is exact, so a name that has not been lower-cased would not match.
bool is_forbidden_header(std::string_view lower_name) {
  if (lower_name.starts_with("proxy-") || lower_name.starts_with("sec-")) return true;
  return std::find(kForbiddenNames.begin(), kForbiddenNames.end(), lower_name) != kForbiddenNames.end();
}

quolm::Result<PreparedRequest> prepare_fetch(ClientConfig config, const FetchContext& context) {
  const std::string scheme = config.url.scheme();
  if (!is_valid_method(config.method)) return tl::unexpected(invalid_method());
  auto headers = build_header_list(config.headers);
  if (!headers) return tl::unexpected(headers.error());

  // Returns before the scope check and the builder, so neither the hook nor the scope function
  // runs for a data: URL.
  if (scheme == "data") {
    auto ready = answer_data_url(config.url);
    if (!ready) return tl::unexpected(ready.error());
    return PreparedRequest(std::move(*ready));
  }
  if (scheme != "http" && scheme != "https") return tl::unexpected(scheme_not_supported(scheme));
  // A missing scope function refuses the URL rather than allowing it.
  if (!context.scope_allows || !context.scope_allows(config.url)) {
    return tl::unexpected(url_not_allowed(config.url.href()));
  }
  if (config.data && config.data->size() > kMaxRequestBody) return tl::unexpected(body_too_large(config.data->size()));

  ClientBuilder builder;
  // The hook must run before the settings below, which then overwrite its values; the time-out and
  // redirect limit do so only when the record gives them.
  if (context.hook) context.hook(builder);
  if (config.connect_timeout_ms) {
    builder.connect_timeout = std::chrono::milliseconds(*config.connect_timeout_ms);
  }
  if (config.max_redirections) builder.redirects.limit = *config.max_redirections;
  builder.redirects.allowed = context.scope_allows;
  if (config.proxy) {
    if (auto r = apply_proxy_config(*config.proxy, builder, context.scope_allows); !r) return tl::unexpected(r.error());
  }
  builder.cookie_jar = context.cookie_jar;

  const bool has_body = config.data.has_value();
  if (!has_body && (config.method == "POST" || config.method == "PUT")) headers->append("content-length", "0");
  // A range would otherwise count bytes of a compressed form. No duplicate can arise, since the
  // caller's accept-encoding was dropped as forbidden.
  if (headers->contains("range")) headers->append("accept-encoding", "identity");
  if (!headers->contains("user-agent")) headers->append("user-agent", std::string(kDefaultUserAgent));
  if (context.page_url) {
    // A page URL that does not parse just leaves the origin header out.
    if (auto page = Url::parse(*context.page_url)) headers->append("origin", page->origin());
  }

  // The moves come last because the steps above still read the method, the URL and the body.
  NetworkRequest request{std::move(config.method), std::move(config.url), std::move(*headers),
                         std::move(config.data), std::move(builder)};
  return PreparedRequest(std::move(request));
}

}  // namespace quolm::http
