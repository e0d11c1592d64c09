#include "src/ipc/connector.hpp"

namespace quolm::ipc {

// The socket lives in a root-owned folder, so only the service can bind it.
std::string default_service_pipe_name() { return QUOLM_SERVICE_SOCKET; }

}  // namespace quolm::ipc
