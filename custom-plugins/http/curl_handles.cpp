/*
 * Holds libcurl's global setup behind a once flag, so concurrent first callers wait for it.
 */
#include "custom-plugins/http/curl_handles.hpp"

#include <mutex>

namespace quolm::http {

void ensure_curl_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace quolm::http
