#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quolm::http {

// Why a URL text was refused. Texts in url_error_text().
enum class UrlError : std::uint8_t {
  kEmptyHost,                         // a host that must be present is empty
  kIdnaError,                         // domain-to-ASCII refused the host
  kInvalidPort,                       // a port with a non-digit, or above 65535
  kInvalidIpv4Address,                // a host ending in a number that is no IPv4 address
  kInvalidIpv6Address,                // a bracketed host that is no IPv6 address
  kInvalidDomainCharacter,            // a forbidden host or domain code point
  kRelativeUrlWithoutBase,            // no scheme, and no base to resolve against
  kRelativeUrlWithCannotBeABaseBase,  // no scheme, and the base has an opaque path
  kOverflow,                          // input of 4 GiB or more
};

std::string_view url_error_text(UrlError error);

enum class HostKind : std::uint8_t { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

// A URL record as the URL standard parses it, always UTF-8. Value type.
class Url {
 public:
  // The standard's basic URL parser (no state override), against an optional base.
  // Input that is not UTF-8 is read with each bad sequence as U+FFFD. Thread: any.
  static tl::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_host() const { return has_host_; }
  HostKind host_kind() const { return host_kind_; }
  // The serialized host: domain, dotted IPv4, bracketed IPv6, opaque or empty.
  const std::string& host_text() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  bool has_opaque_path() const { return opaque_path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const { return special_; }

  // The URL serializer.
  std::string href(bool exclude_fragment = false) const;
  // The ASCII serialization of the URL's origin ("null" when opaque).
  std::string origin() const;

  // The URL API's accessors.
  std::string protocol() const { return scheme_ + ':'; }
  std::string host() const;
  const std::string& hostname() const { return host_; }
  std::string port_text() const { return port_ ? std::to_string(*port_) : std::string(); }
  // The URL path serializer.
  const std::string& pathname() const { return path_; }
  std::string search() const;
  std::string hash() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  std::string path_;  // list paths as "/seg/seg"; an opaque path as its text
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::kEmpty;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// The port that a special scheme leaves out; nullopt for other schemes and for "file".
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Parser steps that the URL-pattern compiler applies to fixed pattern text.
// The host parser, serialized; `special` selects domain processing over opaque hosts.
tl::expected<std::string, UrlError> canonicalize_host(std::string_view input, bool special);
// A path parsed from the path start state, serialized.
std::string canonicalize_path(std::string_view input, bool special);

}  // namespace quolm::http
