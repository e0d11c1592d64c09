/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into the shared error text.
 * Each conversion calls the system twice, first for the size and then to fill a string of that
 * size.
 */
#pragma once
// UTF-8 <-> UTF-16 and Windows error texts for the platform layers.

#include <windows.h>

#include <string>

#include "platform/os_error/os_error.hpp"

namespace quolm::platform {

inline std::wstring utf8_to_wide(const std::string& text) {
  // The system call treats a length of 0 as an error, so empty text returns early.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Empty when `text` is not valid UTF-16.
inline std::string wide_to_utf8(const wchar_t* text, int length = -1) {
  if (!text || length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), n, nullptr, nullptr);
  // With length -1 the count includes the terminator: "ab" gives 3 bytes, and the NUL is dropped
  // here.
  if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

inline std::string win_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // ALLOCATE_BUFFER makes the system store a pointer to its own buffer in `buffer`, hence the cast
  // of its address and the LocalFree below.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n ? wide_to_utf8(buffer, static_cast<int>(n)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return os_error_text(text, code);
}

}  // namespace quolm::platform
