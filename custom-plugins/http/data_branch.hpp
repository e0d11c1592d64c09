#pragma once

#include "custom-plugins/http/bridge_error.hpp"
#include "custom-plugins/http/prepare.hpp"
#include "custom-plugins/http/url.hpp"

namespace quolm::http {

// The response to a data: URL: status 200, its MIME type as content-type, the decoded body.
// Failures: data URL, data URL decoding, response building.
quolm::Result<ReadyResponse> answer_data_url(const Url& url);

}  // namespace quolm::http
