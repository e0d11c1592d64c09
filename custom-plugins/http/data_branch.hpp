#pragma once

#include "bridge_error.hpp"
#include "prepare.hpp"
#include "url.hpp"

namespace quolm::http {

// The response to a data: URL: status 200, its MIME type as content-type, the decoded body.
// Failures: data URL, data URL decoding, response building.
quolm::Result<ReadyResponse> answer_data_url(const Url& url);

}  // namespace quolm::http
