/*
 * Closes the descriptor held, if any, and stores the new one.
 */
#include "platform/fd/unique_fd.hpp"

#include <unistd.h>

namespace quolm::platform {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace quolm::platform
