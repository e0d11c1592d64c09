#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "custom-plugins/http/url.hpp"
#include "framework/json/read.hpp"

// How the page describes one request to `fetch` (the "clientConfig" argument). Keys are
// camelCase; each record reads from an object or from an array in member order.
namespace quolm::http {

struct BasicAuth {
  std::string username;
  std::string password;  // arrives with each request; never kept beyond it
};

struct ProxyConfig {
  std::string url;  // parsed when the proxy is built
  std::optional<BasicAuth> basic_auth;
  std::optional<std::string> no_proxy;  // one comma-separated no-proxy list
};

// A proxy given as its URL alone, or with settings.
using UrlOrConfig = std::variant<std::string, ProxyConfig>;

struct Proxy {
  std::optional<UrlOrConfig> all;
  std::optional<UrlOrConfig> http;
  std::optional<UrlOrConfig> https;
};

using HeaderPair = std::pair<std::string, std::string>;

struct ClientConfig {
  std::string method;  // as written by the caller; judged by `fetch`
  Url url;             // parsed without a base while the record is read
  std::vector<HeaderPair> headers;
  std::optional<std::vector<std::uint8_t>> data;  // absent: no body; empty: an empty body
  std::optional<std::uint64_t> connect_timeout_ms;
  std::optional<std::uint64_t> max_redirections;
  std::optional<Proxy> proxy;
};

}  // namespace quolm::http

namespace quolm::json {

template <>
struct ValueReader<http::BasicAuth> {
  static Result<http::BasicAuth> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<http::ProxyConfig> {
  static Result<http::ProxyConfig> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<http::UrlOrConfig> {
  static Result<http::UrlOrConfig> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<http::Proxy> {
  static Result<http::Proxy> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<http::HeaderPair> {
  static Result<http::HeaderPair> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<http::Url> {
  static Result<http::Url> read(const Node& value, Mode mode);
};
template <>
struct ValueReader<http::ClientConfig> {
  static Result<http::ClientConfig> read(const Node& value, Mode mode);
};

}  // namespace quolm::json
