#include "custom-plugins/http/idna.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uidna.h>
#include <unicode/ustring.h>

namespace quolm::http {
namespace {

// Errors that only the checks a URL host leaves off report: DNS lengths (empty labels too)
// and hyphen positions.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* processor() {
  static const UIDNA* const kProcessor = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return kProcessor;
}

std::optional<std::u16string> to_utf16(std::string_view utf8) {
  std::u16string out(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Runs one UTS 46 conversion; nullopt on a hard failure or an error that counts. `errors`
// receives all the error bits, ignored ones included.
template <typename Convert>
std::optional<std::u16string> convert(const std::u16string& input, Convert convert_fn, std::uint32_t& errors) {
  std::u16string out(input.size() * 4 + 64, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = convert_fn(processor(), input.data(), static_cast<int32_t>(input.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    errors = static_cast<std::uint32_t>(info.errors);
    if (U_FAILURE(status) || (errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

bool begins_with_ace_prefix(std::u16string_view label) {
  return label.size() >= 4 && label.substr(0, 4) == u"xn--";
}

// With hyphen checks off a label that decodes from Punycode still may not begin with "xn--";
// the library files that under the hyphen errors we otherwise ignore.
bool any_decoded_label_has_ace_prefix(const std::u16string& ascii) {
  std::uint32_t errors = 0;
  const auto unicode = convert(ascii, uidna_nameToUnicode, errors);
  if (!unicode) return true;
  const std::u16string_view text = *unicode;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find(u'.', start), text.size());
    if (begins_with_ace_prefix(text.substr(start, dot - start))) return true;
    start = dot + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> idna_domain_to_ascii(std::string_view utf8_domain) {
  // The library counts in int32_t, and the output buffer holds four units per input byte.
  if (processor() == nullptr || utf8_domain.size() > static_cast<std::size_t>(INT32_MAX / 8)) return std::nullopt;
  auto input = to_utf16(utf8_domain);
  if (!input) return std::nullopt;
  // Capital sharp s maps to the deviation ß in current UTS 46 (to "ss" in older tables).
  for (char16_t& c : *input) {
    if (c == u'\u1E9E') c = u'\u00DF';
  }
  std::uint32_t errors = 0;
  const auto ascii = convert(*input, uidna_nameToASCII, errors);
  if (!ascii) return std::nullopt;
  if ((errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && any_decoded_label_has_ace_prefix(*ascii)) return std::nullopt;
  std::string out;
  out.reserve(ascii->size());
  for (const char16_t c : *ascii) {
    if (c > 0x7F) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace quolm::http
