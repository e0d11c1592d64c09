/*
 * Reads the JSON form of a fetch request into its records, from the outer client configuration
 * down to single headers and proxy credentials. Most readers bind keys to the members of a local
 * record, let read_record fill them and pass on its error. The proxy variant, the header pair and
 * the URL have shapes of their own and are checked by hand.
 */
#include "custom-plugins/http/records.hpp"

#include <array>

#include <fmt/format.h>

namespace quolm::json {
namespace {

enum class RecordCode { kUrl = 610, kUntagged = 611 };

}  // namespace

Result<http::BasicAuth> ValueReader<http::BasicAuth>::read(const Node& value, Mode mode) {
  http::BasicAuth out;
  // The fields refer to members of out, so out must stay in place until read_record is done. Their
  // order is also the element order when the record comes as an array, here username and then
  // password.
  const std::array fields = {field("username", out.username, mode), field("password", out.password, mode)};
  if (auto r = read_record(value, mode, {"struct BasicAuth", "struct BasicAuth with 2 elements"}, fields); !r) {
    return tl::unexpected(r.error());
  }
  return out;
}

Result<http::ProxyConfig> ValueReader<http::ProxyConfig>::read(const Node& value, Mode mode) {
  http::ProxyConfig out;
  const std::array fields = {field("url", out.url, mode), field("basicAuth", out.basic_auth, mode),
                             field("noProxy", out.no_proxy, mode)};
  // The element count in the second text is written by hand and has to follow the number of
  // fields.
  if (auto r = read_record(value, mode, {"struct ProxyConfig", "struct ProxyConfig with 3 elements"}, fields); !r) {
    return tl::unexpected(r.error());
  }
  return out;
}

Result<http::UrlOrConfig> ValueReader<http::UrlOrConfig>::read(const Node& value, Mode mode) {
  // A string is taken unparsed, so a bad proxy URL is not noticed here.
  if (value.kind == Node::Kind::kString) return http::UrlOrConfig(value.string);
  if (auto config = ValueReader<http::ProxyConfig>::read(value, mode)) return http::UrlOrConfig(std::move(*config));
  // The error from the ProxyConfig attempt is dropped, so a wrong member inside the object is
  // reported only as matching no variant.
  return fail(RecordCode::kUntagged, "data did not match any variant of untagged enum UrlOrConfig");
}

Result<http::Proxy> ValueReader<http::Proxy>::read(const Node& value, Mode mode) {
  http::Proxy out;
  const std::array fields = {field("all", out.all, mode), field("http", out.http, mode),
                             field("https", out.https, mode)};
  if (auto r = read_record(value, mode, {"struct Proxy", "struct Proxy with 3 elements"}, fields); !r) {
    return tl::unexpected(r.error());
  }
  return out;
}

Result<http::HeaderPair> ValueReader<http::HeaderPair>::read(const Node& value, Mode mode) {
  constexpr std::string_view kTuple = "a tuple of size 2";
  if (value.kind != Node::Kind::kArray) return invalid_type(value, kTuple);
  if (value.length() != 2) return invalid_length(value.length(), kTuple);
  Node scratch;
  // The name is read out before scratch is handed over again for the second element.
  auto name = ValueReader<std::string>::read(value.element(0, scratch), mode);
  if (!name) return tl::unexpected(name.error());
  auto text = ValueReader<std::string>::read(value.element(1, scratch), mode);
  if (!text) return tl::unexpected(text.error());
  return http::HeaderPair{std::move(*name), std::move(*text)};
}

Result<http::Url> ValueReader<http::Url>::read(const Node& value, Mode mode) {
  auto text = ValueReader<std::string>::read(value, mode);
  if (!text) return tl::unexpected(text.error());
  // Parsing here means that a malformed URL fails the whole record, before the method or the
  // headers are judged.
  auto url = http::Url::parse(*text);
  if (!url) {
    // The parser's reason and the text as a quoted literal: `describe` quotes it the same way.
    std::string quoted = describe(value).substr(std::string_view("string ").size());
    // Cutting the leading "string " from the description leaves only the quoted literal.
    return fail(RecordCode::kUrl, fmt::format("{}: {}", http::url_error_text(url.error()), quoted));
  }
  return std::move(*url);
}

Result<http::ClientConfig> ValueReader<http::ClientConfig>::read(const Node& value, Mode mode) {
  http::ClientConfig out;
  const std::array fields = {
      field("method", out.method, mode),
      field("url", out.url, mode),
      field("headers", out.headers, mode),
      field("data", out.data, mode),
      field("connectTimeout", out.connect_timeout_ms, mode),
      field("maxRedirections", out.max_redirections, mode),
      field("proxy", out.proxy, mode),
  };
  if (auto r = read_record(value, mode, {"struct ClientConfig", "struct ClientConfig with 7 elements"}, fields); !r) {
    return tl::unexpected(r.error());
  }
  return out;
}

}  // namespace quolm::json
