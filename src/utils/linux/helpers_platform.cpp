// Linux: the service log lives in a build-time folder; paths are bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "src/utils/helpers.hpp"

namespace quolm::utils {

std::filesystem::path service_log_path() {
#if QUOLM_TEST_OVERRIDES
  if (const char* dir = std::getenv("QUOLM_TEST_SERVICE_LOG_DIR"); dir && *dir) {
    return std::filesystem::path(dir) / "service.log";
  }
#endif
  return std::filesystem::path(QUOLM_SERVICE_LOG_DIR) / "service.log";
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::FILE* open_for_reading(const std::filesystem::path& file) { return std::fopen(file.c_str(), "rb"); }

}  // namespace quolm::utils
