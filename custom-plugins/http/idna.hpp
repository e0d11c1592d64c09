#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quolm::http {

// UTS 46 ToASCII of a whole domain that holds non-ASCII text, with the options a URL host
// uses: nontransitional, Bidi and joiner checks on, hyphen, STD3 and DNS-length checks off.
// nullopt when the domain is refused. The result is lower case; it may be empty or hold
// empty labels (the caller decides about those) and is not yet checked for forbidden ASCII.
// Thread: any.
std::optional<std::string> idna_domain_to_ascii(std::string_view utf8_domain);

}  // namespace quolm::http
