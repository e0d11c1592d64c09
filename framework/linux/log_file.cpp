#include "framework/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/fd/unique_fd.hpp"

namespace quolm::log::detail {

namespace {

std::string os_text(int error) { return std::generic_category().message(error); }

// What an open with O_NOFOLLOW answers when the last part of the path is not what we may use.
std::string refusal(std::string_view what, int error) {
  switch (error) {
    case ELOOP: return std::string(what) + " is a symbolic link";
    case ENOTDIR: return std::string(what) + " is not a folder";
    case EISDIR:
    case ENXIO:  // a FIFO with no reader, a device with nothing behind it
      return std::string(what) + " is not a regular file";
    default: return std::string(what) + ": " + os_text(error);
  }
}

}  // namespace

Result<std::FILE*> open_private_file(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The folder's mode is set, and the file opened, through one descriptor of the folder itself,
  // never through a link in its place.
  const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail(refusal("the log folder", errno));
  if (::fchmod(dir.get(), 0700) != 0) return fail("the log folder: " + os_text(errno));

  // Created with its final mode, so the file is never readable by others, not even briefly.
  // O_NONBLOCK: opening a FIFO would otherwise wait for a reader, here at start-up.
  platform::UniqueFd fd(::openat(dir.get(), file.filename().c_str(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (fd.get() < 0) return fail(refusal("the log file", errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail("the log file: " + os_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(refusal("the log file", EISDIR));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail("the log file: " + os_text(errno));
  if (::fchmod(fd.get(), 0600) != 0) return fail("the log file: " + os_text(errno));
  std::FILE* out = ::fdopen(fd.get(), "ab");
  if (out == nullptr) return fail("the log file: " + os_text(errno));
  (void)fd.release();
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
