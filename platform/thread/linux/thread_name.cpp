#include <pthread.h>

#include "platform/thread/thread_name.hpp"

namespace quolm::platform {

namespace {
constexpr std::size_t kMaxBytes = 15;  // the kernel's limit without the terminating NUL
}

std::string visible_thread_name(std::string_view name) { return std::string(name.substr(0, kMaxBytes)); }

void set_current_thread_name(std::string_view name) {
  (void)pthread_setname_np(pthread_self(), visible_thread_name(name).c_str());
}

}  // namespace quolm::platform
