#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "custom-plugins/http/url.hpp"

namespace quolm::http {

// A URL pattern compiled from a constructor string, limited to what scope entries need:
// fixed text (with backslash escapes) and "*" wildcards in any component. Named groups,
// regular expressions, "{}" groups and modifiers are refused. Matching is case-sensitive,
// component by component, against the URL's canonical fields. Immutable; Thread: any.
class UrlPattern {
 public:
  enum Component : std::uint8_t { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };
  static constexpr std::size_t kComponentCount = 8;

  // Compiles a constructor string with no base URL. An absent or empty search or hash, and an
  // absent, empty or "/" pathname, match anything. The error is the reason the text is refused.
  static tl::expected<UrlPattern, std::string> compile(std::string_view text);

  bool matches(const Url& url) const;

  // A compiled component: literal runs between wildcards. It matches a value that starts with
  // literals.front(), ends with literals.back() and holds the others in order between them;
  // without a wildcard the one literal must equal the value.
  struct Glob {
    std::vector<std::string> literals;
    bool has_wildcard = false;
    bool matches(std::string_view value) const;
  };

 private:
  std::array<Glob, kComponentCount> components_;
};

}  // namespace quolm::http
