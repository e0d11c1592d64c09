// Linux: the service log lives in a build-time folder; paths are bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/test_overrides/test_overrides.hpp"
#include "src/utils/service_log.hpp"

namespace quolm::utils {

std::filesystem::path service_log_path() {
  return std::filesystem::path(platform::test_override_or(platform::TestOverride::kServiceLogDir,
                                                          QUOLM_SERVICE_LOG_DIR)) /
         "service.log";
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::FILE* open_for_reading(const std::filesystem::path& file) { return std::fopen(file.c_str(), "rb"); }

}  // namespace quolm::utils
