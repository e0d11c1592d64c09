#pragma once

#include <string>

#include "src/secure_storage/records.hpp"

namespace quolm::secure_storage {

// An account record told apart by its bearer token.
inline AccountInformation signed_in_account(std::string token) {
  AccountInformation a;
  a.username = "user";
  a.device_name = "desk";
  a.bearer_token = std::move(token);
  return a;
}

}  // namespace quolm::secure_storage
