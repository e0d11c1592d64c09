#pragma once

#include <memory>
#include <string_view>

#include "framework/invoke.hpp"
#include "framework/result.hpp"
#include "platform/credential_store/credential_store.hpp"
#include "src/secure_storage/records.hpp"

// The six secret commands over the two credential entries. Each opens its entry afresh, holds
// it only for the call, and leaves the stored credentials as they were when it fails.
// Thread: any (the dispatcher runs them on its credential queue, off the main thread, one at a
// time); a store call blocks for at most the store's time-out.
namespace quolm::secure_storage {

inline constexpr std::string_view kAccountLogTarget = "quolm_desktop_app_lib::secure_storage::secure_account_store";
inline constexpr std::string_view kWireguardLogTarget =
    "quolm_desktop_app_lib::secure_storage::secure_wireguard_store";

enum class SecretCode {
  kSerialization = 30,    // "Serialization failed"
  kDeserialization = 31,  // "Deserialization failed": the stored text is not a record
};

inline constexpr std::string_view kSerializationFailed = "Serialization failed";
inline constexpr std::string_view kDeserializationFailed = "Deserialization failed";

// The two entries' names: the build's service name and user names.
platform::CredentialName account_credential_name();
platform::CredentialName wireguard_credential_name();

Result<std::unique_ptr<platform::CredentialEntry>> open_account_entry(platform::CredentialStore& store);
Result<std::unique_ptr<platform::CredentialEntry>> open_wireguard_entry(platform::CredentialStore& store);

Result<AccountInformation> get_account_secret(platform::CredentialStore& store);
Result<bool> set_account_secret(platform::CredentialStore& store, const AccountInformation& account);
Result<bool> delete_account_secret(platform::CredentialStore& store);

Result<WireGuardDefaultConfig> get_wireguard_secret(platform::CredentialStore& store);
Result<bool> set_wireguard_secret(platform::CredentialStore& store, const WireGuardDefaultConfig& config);
Result<bool> delete_wireguard_secret(platform::CredentialStore& store);

// Adapters for the dispatcher: read the argument (set commands), run the body, answer the
// invoke with the record's JSON / true, or reject it with the error text.
void answer_get_account_secret(framework::Invoke& invoke, platform::CredentialStore& store);
void answer_set_account_secret(framework::Invoke& invoke, platform::CredentialStore& store);
void answer_delete_account_secret(framework::Invoke& invoke, platform::CredentialStore& store);
void answer_get_wireguard_secret(framework::Invoke& invoke, platform::CredentialStore& store);
void answer_set_wireguard_secret(framework::Invoke& invoke, platform::CredentialStore& store);
void answer_delete_wireguard_secret(framework::Invoke& invoke, platform::CredentialStore& store);

}  // namespace quolm::secure_storage
