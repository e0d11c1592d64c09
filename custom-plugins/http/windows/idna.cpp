#include "idna.hpp"

#include <windows.h>

#include <vector>

namespace quolm::http {

std::optional<std::string> idna_label_to_ascii(std::string_view utf8_label) {
  if (utf8_label.empty()) return std::string();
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
    out += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  }
  return out;
}

}  // namespace quolm::http
