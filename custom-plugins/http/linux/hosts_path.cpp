/*
 * Names the path where Linux keeps its hosts file.
 */
#include "custom-plugins/http/hosts_file.hpp"

namespace quolm::http {

std::string system_hosts_file_path() { return "/etc/hosts"; }

}  // namespace quolm::http
