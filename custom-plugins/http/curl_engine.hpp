#pragma once

#include <memory>

#include "operation.hpp"
#include "prepare.hpp"

// The engine on libcurl: one multi handle per request, names resolved only through the
// client's resolver, redirects followed by our own loop with the scope asked at every hop,
// the head answered while the body waits on its paused transfer.
namespace quolm::http {

// Thread: any. Nothing happens until the operation is started.
std::unique_ptr<Operation> make_curl_operation(NetworkRequest request);

inline Engine curl_engine() { return [](NetworkRequest request) { return make_curl_operation(std::move(request)); }; }

}  // namespace quolm::http
