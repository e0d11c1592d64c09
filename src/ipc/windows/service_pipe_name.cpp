/*
 * Supplies the fixed pipe path that names the service's endpoint.
 */
#include "src/ipc/connector.hpp"

namespace quolm::ipc {

std::string default_service_pipe_name() { return R"(\\.\pipe\Local\QuolmVPN\Service)"; }

}  // namespace quolm::ipc
