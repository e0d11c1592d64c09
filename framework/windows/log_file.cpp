#include "framework/log_file.hpp"

#include <io.h>
#include <sys/stat.h>

namespace quolm::log::detail {

// The log folder lies in the user's local application data, which the system keeps private to
// the user: there is no mode to set.
Result<std::FILE*> open_private_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::FILE* out = ::_wfopen(file.c_str(), L"ab");
  if (out == nullptr) return fail("the log file cannot be opened");
  std::setvbuf(out, nullptr, _IONBF, 0);
  return out;
}

std::optional<std::uintmax_t> file_size(std::FILE* out) {
  struct _stat64 info {};
  if (::_fstat64(::_fileno(out), &info) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

bool truncate_file(std::FILE* out, std::uintmax_t size) {
  return ::_chsize_s(::_fileno(out), static_cast<long long>(size)) == 0;
}

}  // namespace quolm::log::detail
