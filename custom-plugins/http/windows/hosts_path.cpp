/*
 * Builds the path of the Windows hosts file from SystemRoot, or from C:\Windows when that is unset
 * or empty.
 */
#include "custom-plugins/http/hosts_file.hpp"

#include <cstdlib>

namespace quolm::http {

std::string system_hosts_file_path() {
  const char* root = std::getenv("SystemRoot");
  const std::string base = (root != nullptr && *root != '\0') ? root : "C:\\Windows";
  return base + "\\System32\\drivers\\etc\\hosts";
}

}  // namespace quolm::http
