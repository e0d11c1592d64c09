#pragma once

#include <string>

#include "framework/acl.hpp"

namespace quolm::manifest {

// The provider's sites named by the scopes; build-time settings.
struct ProviderHosts {
  std::string web;      // main web site: the privacy and licence pages
  std::string account;  // account-management site
  std::string blog;
  std::string api;      // the REST API server the HTTP bridge may reach
};

ProviderHosts provider_hosts();

// Scope numbers of the command scopes.
inline constexpr std::uint64_t kOpenerScope = 1;
inline constexpr std::uint64_t kFetchScope = 2;
inline constexpr std::uint64_t kFetchCancelScope = 3;
inline constexpr std::uint64_t kFetchReadBodyScope = 4;
inline constexpr std::uint64_t kFetchSendScope = 5;

// The resolved table of window `main`: 141 plugin commands, 5 command scopes, the global "fs"
// scope. Application commands are not in it (they need no grant).
framework::PermissionTable main_window_permissions(const ProviderHosts& hosts);

}  // namespace quolm::manifest
