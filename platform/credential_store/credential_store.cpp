/*
 * Checks names and secrets before a platform backend sees them, and converts text between UTF-8
 * and UTF-16 strictly. The public calls open and set_password do the checking, then hand over to
 * the virtual open_entry and write_password, so a backend receives only input that passed. Lengths
 * are counted in UTF-16 code units by running the real conversion, which also proves the text is
 * valid. Failures travel back as Result values carrying a CredentialCode and a text.
 */
#include "platform/credential_store/credential_store.hpp"

#include <fmt/format.h>

namespace quolm::platform {

namespace credential_texts {

std::string no_storage_access(std::string_view reason) {
  return fmt::format("Couldn't access platform secure storage: {}", reason);
}

std::string platform_failure(std::string_view reason) {
  return fmt::format("Platform secure storage failure: {}", reason);
}

std::string too_long(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

std::string invalid(std::string_view attribute, std::string_view reason) {
  return fmt::format("Attribute {} is invalid: {}", attribute, reason);
}

}  // namespace credential_texts

namespace {

tl::unexpected<Error> bad_encoding() {
  return fail(CredentialCode::kBadEncoding, std::string(credential_texts::kBadEncoding));
}

// Decodes one scalar value from UTF-8; false on a malformed, overlong or surrogate sequence.
bool next_scalar(std::string_view s, std::size_t& i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  if ((b0 & 0xE0) == 0xC0) {
    // Here n is the number of continuation bytes and min the smallest value that needs this
    // length. C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    n = 1, min = 0x80, out = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, min = 0x800, out = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, min = 0x10000, out = b0 & 0x07;
  } else {
    return false;
  }
  if (i + n >= s.size()) return false;  // sequence cut short
  for (std::size_t k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    out = (out << 6) | (b & 0x3F);
  }
  // The min test refuses overlong forms: C0 80 decodes to 0, below 0x80. Without it one character
  // could have several encodings.
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return false;
  i += n + 1;
  return true;
}

// Does no range check of its own: utf16_to_utf8 has already refused unpaired surrogates, and a
// pair cannot exceed 0x10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Result<std::size_t> utf16_units(std::string_view text) {
  auto converted = utf8_to_utf16(text);
  if (!converted) return tl::unexpected(converted.error());
  return converted->size();
}

}  // namespace

Result<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    if (!next_scalar(text, i, cp)) return bad_encoding();
    if (cp >= 0x10000) {
      // The 20 bits left after the subtraction are split ten and ten. U+1F600 becomes 0xF600,
      // giving D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

Result<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The length test must come first, since a high surrogate may be the last unit.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return bad_encoding();
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Skips the low half here; otherwise the next pass would refuse it as unpaired.
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return bad_encoding();
    }
    append_utf8(out, cp);
  }
  return out;
}

Result<std::string> utf16le_blob_to_utf8(std::span<const std::uint8_t> blob) {
  if (blob.size() % 2 != 0) return bad_encoding();
  std::u16string units(blob.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Low byte first, whatever the host's byte order: AC 20 becomes 0x20AC.
    units[i] = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
  }
  return utf16_to_utf8(units);
}

Error credential_error_from_win32(std::uint32_t code) {
  // winerror.h: ERROR_NOT_FOUND 1168, ERROR_NO_SUCH_LOGON_SESSION 1312,
  // ERROR_INVALID_PARAMETER 87, ERROR_INVALID_FLAGS 1004, ERROR_BAD_USERNAME 2202.
  switch (code) {
    case 1168: return Error{static_cast<int>(CredentialCode::kNoEntry), std::string(credential_texts::kNoEntry)};
    case 1312:
      return Error{static_cast<int>(CredentialCode::kNoStorageAccess),
                   credential_texts::no_storage_access("Windows ERROR_NO_SUCH_LOGON_SESSION")};
    default: break;
  }
  // Codes reaching this point are all platform failures and differ only in their reason text;
  // unlisted ones keep their number.
  std::string reason;
  switch (code) {
    case 87: reason = "Windows ERROR_INVALID_PARAMETER"; break;
    case 1004: reason = "Windows ERROR_INVALID_FLAGS"; break;
    case 2202: reason = "Windows ERROR_BAD_USERNAME"; break;
    default: reason = fmt::format("Windows error code {}", code); break;
  }
  return Error{static_cast<int>(CredentialCode::kPlatformFailure), credential_texts::platform_failure(reason)};
}

Result<void> CredentialEntry::set_password(std::string_view text) {
  auto units = utf16_units(text);
  if (!units) return fail(CredentialCode::kInvalid, credential_texts::invalid("password", "not valid UTF-8"));
  // Two bytes per unit, so 1280 units pass and 1281 (2562 bytes) are refused. A character outside
  // the basic plane counts as two units.
  if (*units * 2 > kMaxSecretBytes) {
    return fail(CredentialCode::kTooLong, credential_texts::too_long(credential_texts::kPasswordAttribute,
                                                                     kMaxSecretBytes));
  }
  return write_password(text);
}

Result<std::unique_ptr<CredentialEntry>> CredentialStore::open(const CredentialName& name) {
  if (name.service.empty()) return fail(CredentialCode::kInvalid, credential_texts::invalid("service", "empty"));
  if (name.user.empty()) return fail(CredentialCode::kInvalid, credential_texts::invalid("user", "empty"));
  auto user = utf16_units(name.user);
  // The target includes the joining dot, so with a 513-unit user the service may have at most
  // 32253 units.
  auto target = utf16_units(name.target());
  if (!user || !target) return fail(CredentialCode::kInvalid, credential_texts::invalid("target", "not valid UTF-8"));
  if (*user > kMaxUserNameUnits) {
    return fail(CredentialCode::kTooLong, credential_texts::too_long("username", kMaxUserNameUnits));
  }
  if (*target > kMaxTargetNameUnits) {
    return fail(CredentialCode::kTooLong, credential_texts::too_long("target", kMaxTargetNameUnits));
  }
  return open_entry(name);
}

}  // namespace quolm::platform
