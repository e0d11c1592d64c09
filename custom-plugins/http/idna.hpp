#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quolm::http {

// ToASCII of one domain label holding non-ASCII text or an "xn--" prefix: mapping,
// normalisation, validity and Punycode, non-transitional. nullopt when the label is refused.
// The result is lower case and may itself hold dots when a character maps to one.
// Thread: any.
std::optional<std::string> idna_label_to_ascii(std::string_view utf8_label);

}  // namespace quolm::http
