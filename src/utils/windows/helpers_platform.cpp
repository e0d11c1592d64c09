// Windows: the service log lives under %ProgramData%; paths are UTF-16.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <cwchar>

#include "src/utils/service_log.hpp"

namespace quolm::utils {

namespace {

// flags 0: ill-formed UTF-16 becomes U+FFFD; WC_ERR_INVALID_CHARS: it fails instead.
std::optional<std::string> to_utf8(const wchar_t* text, DWORD flags) {
  // Length without the terminator, so no NUL ends up inside the result.
  const int units = static_cast<int>(std::wcslen(text));
  // A zero length makes WideCharToMultiByte return 0, which the check below would take for a
  // failure, so empty text is answered first.
  if (units == 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, flags, text, units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, flags, text, units, out.data(), size, nullptr, nullptr) != size) return std::nullopt;
  return out;
}

}  // namespace

std::filesystem::path service_log_path() {
  std::optional<std::string> program_data;
  // Unset and ill-formed values both leave program_data empty, so no half-converted path is passed
  // on.
  if (const wchar_t* value = _wgetenv(L"ProgramData")) program_data = to_utf8(value, WC_ERR_INVALID_CHARS);
  const std::string text = program_data_service_log(program_data);
  // The char8_t string tells path that the bytes are UTF-8; plain char would be read in the ANSI
  // code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const std::filesystem::path& path) {
  return to_utf8(path.c_str(), 0).value_or(std::string());
}

std::FILE* open_for_reading(const std::filesystem::path& file) { return _wfopen(file.c_str(), L"rb"); }

}  // namespace quolm::utils
