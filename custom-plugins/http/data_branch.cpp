#include "data_branch.hpp"

namespace quolm::http {

quolm::Result<ReadyResponse> answer_data_url(const Url&) {
  // Waiting for the data: URL processor.
  return tl::unexpected(data_url_failed());
}

}  // namespace quolm::http
