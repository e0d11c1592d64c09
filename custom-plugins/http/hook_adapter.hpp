#pragma once

#include "custom-plugins/http/client.hpp"
#include "custom-plugins/http/resolver.hpp"

namespace quolm::http {

// What the application's hook does to each client builder: a fresh resolver over the fixed
// name servers (empty cache, fresh hosts file). Absent hook: nothing.
BuilderAdjustment builder_adjustment(ClientBuilderHookPtr hook);

}  // namespace quolm::http
