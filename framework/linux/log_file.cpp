#include "framework/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quolm::log::detail {

void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
}

std::FILE* open_private_file(const std::filesystem::path& file) {
  // Created with its final mode, so the file is never readable by others, not even briefly.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* out = ::fdopen(fd, "ab");
  if (out == nullptr) {
    ::close(fd);
    return nullptr;
  }
  std::setvbuf(out, nullptr, _IONBF, 0);
  return out;
}

std::optional<std::uintmax_t> file_size(std::FILE* out) {
  struct stat info {};
  if (::fstat(::fileno(out), &info) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

bool truncate_file(std::FILE* out, std::uintmax_t size) {
  return ::ftruncate(::fileno(out), static_cast<off_t>(size)) == 0;
}

}  // namespace quolm::log::detail
