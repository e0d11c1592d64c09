/*
 * Turns a data: URL into a finished 200 response by mapping decoder errors to bridge errors and
 * moving the decoded body out.
 */
#include "custom-plugins/http/data_branch.hpp"

#include "custom-plugins/http/data_url.hpp"
#include "custom-plugins/http/errors.hpp"

namespace quolm::http {

quolm::Result<ReadyResponse> answer_data_url(const Url& url) {
  auto processed = process_data_url(url);
  if (!processed) {
    // Bad base64 alone carries this code; a wrong scheme or missing comma takes the general error
    // below.
    if (processed.error().code == static_cast<int>(HttpUrlErrc::kDataUrlDecoding)) {
      return tl::unexpected(data_url_decoding_failed());
    }
    return tl::unexpected(data_url_failed());
  }
  std::string content_type = processed->mime_type.serialize();
  if (!is_valid_header_value(content_type)) {
    return bridge_fail(BridgeErrorKind::kResponseBuilding, "builder error: invalid content type");
  }
  ReadyResponse response;
  response.status = 200;
  response.headers.emplace_back("content-type", std::move(content_type));
  response.body = std::move(processed->body);
  return response;
}

}  // namespace quolm::http
