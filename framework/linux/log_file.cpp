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
  if (out == nullptr) ::close(fd);
  return out;
}

}  // namespace quolm::log::detail
