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

Result<std::string> read_file(const std::filesystem::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  std::string bytes;
  char buffer[16384];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.append(buffer, got);
  const int error = std::ferror(in) ? errno : 0;
  std::fclose(in);
  if (error) return fail(std::error_code(error, std::generic_category()).message());
  return bytes;
}

}  // namespace quolm::utils
