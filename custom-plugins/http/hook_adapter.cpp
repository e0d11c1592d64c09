/*
 * Wraps the fixed name-server resolver in the client's resolver interface, which wants addresses
 * as text, and installs it on a client builder. The returned callback keeps the hook and asks it
 * for a resolver when a builder is passed in, not before.
 */
#include "custom-plugins/http/hook_adapter.hpp"

namespace quolm::http {
namespace {

class FixedServers final : public NameResolver {
 public:
  explicit FixedServers(std::shared_ptr<FixedNameServerResolver> resolver) : resolver_(std::move(resolver)) {}

  quolm::Result<std::vector<std::string>> resolve(std::string_view host, Deadline deadline,
                                                  std::stop_token cancel) override {
    auto addresses = resolver_->resolve(host, deadline, std::move(cancel));
    // A failed lookup passes its error on unchanged.
    if (!addresses) return tl::unexpected(addresses.error());
    std::vector<std::string> out;
    out.reserve(addresses->size());
    for (const auto& address : *addresses) out.push_back(address.to_string());
    return out;
  }

 private:
  std::shared_ptr<FixedNameServerResolver> resolver_;
};

}  // namespace

BuilderAdjustment builder_adjustment(ClientBuilderHookPtr hook) {
  if (!hook) return {};
  return [hook](ClientBuilder& builder) { builder.resolver = std::make_shared<FixedServers>(hook->make_resolver()); };
}

}  // namespace quolm::http
