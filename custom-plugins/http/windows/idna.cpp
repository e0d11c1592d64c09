/*
 * Turns a UTF-8 domain into its lower-case ASCII form, one dot-separated label at a time. Each
 * label is widened to UTF-16 and passed through IdnToAscii, and one failing label fails the whole
 * domain. Dots are put back as found, so "a..b" and a trailing dot survive.
 */
#include "custom-plugins/http/idna.hpp"

#include <windows.h>

#include <vector>

namespace quolm::http {
namespace {

std::optional<std::string> label_to_ascii(std::string_view utf8_label) {
  if (utf8_label.empty()) return std::string();
  // The first call of each pair only measures, and with explicit lengths no terminator is counted.
  // Ill-formed UTF-8 yields 0 here and is refused.
  const int wide_len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_label.data(),
                                           static_cast<int>(utf8_label.size()), nullptr, 0);
  if (wide_len <= 0) return std::nullopt;
  std::vector<wchar_t> wide(static_cast<std::size_t>(wide_len));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_label.data(), static_cast<int>(utf8_label.size()),
                      wide.data(), wide_len);
  const int ascii_len = IdnToAscii(0, wide.data(), wide_len, nullptr, 0);
  if (ascii_len <= 0) return std::nullopt;
  std::vector<wchar_t> ascii(static_cast<std::size_t>(ascii_len));
  if (IdnToAscii(0, wide.data(), wide_len, ascii.data(), ascii_len) <= 0) return std::nullopt;
  std::string out;
  out.reserve(ascii.size());
  for (wchar_t c : ascii) {
    if (c == 0) break;
    if (c > 0x7F) return std::nullopt;
    // Folds ASCII capitals, so a label returned as "ABC" becomes "abc".
    out += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  }
  return out;
}

}  // namespace

// Label by label, so that empty labels (which the system call refuses) pass as they do elsewhere.
std::optional<std::string> idna_domain_to_ascii(std::string_view utf8_domain) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = utf8_domain.find('.', start);
    const std::string_view label =
        utf8_domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto converted = label_to_ascii(label);
    if (!converted) return std::nullopt;
    out += *converted;
    if (dot == std::string_view::npos) return out;
    out += '.';
    start = dot + 1;
  }
}

}  // namespace quolm::http
