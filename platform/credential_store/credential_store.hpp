#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// The credential store: one secret text per (service, user) pair. Linux keeps it in the
// Secret Service, Windows in the Credential Manager as a generic credential named
// "<user>.<service>". Limits and failure texts are enforced here, so both behave alike.
namespace quolm::platform {

enum class CredentialCode {
  kNoEntry = 1,          // nothing stored under the name
  kNoStorageAccess = 2,  // the store cannot be reached: no logon session, no Secret Service, locked, no answer
  kPlatformFailure = 3,  // any other failure the store reports
  kBadEncoding = 4,      // the stored secret is not text
  kTooLong = 5,          // an attribute or the secret is over the platform limit
  kInvalid = 6,          // an attribute the store refuses
};

// The store's texts, as the interface and the log show them.
namespace credential_texts {
inline constexpr std::string_view kNoEntry = "No matching entry found in secure storage";
inline constexpr std::string_view kBadEncoding = "Data is not UTF-8 encoded";
inline constexpr std::string_view kPasswordAttribute = "password encoded as UTF-16";
std::string no_storage_access(std::string_view reason);  // "Couldn't access platform secure storage: {}"
std::string platform_failure(std::string_view reason);   // "Platform secure storage failure: {}"
std::string too_long(std::string_view attribute, std::size_t limit);
std::string invalid(std::string_view attribute, std::string_view reason);
}  // namespace credential_texts

// The secret is stored as UTF-16 on Windows: at most 2560 bytes, 1280 code units.
inline constexpr std::size_t kMaxSecretBytes = 2560;
// Windows limits of the names (UTF-16 code units).
inline constexpr std::size_t kMaxUserNameUnits = 513;
inline constexpr std::size_t kMaxTargetNameUnits = 32767;

struct CredentialName {
  std::string service;
  std::string user;
  // "<user>.<service>": the Windows target name and the Secret Service label.
  std::string target() const { return user + "." + service; }
};

// One credential. Every call asks the store afresh; nothing is cached.
// Thread: the caller's; a call blocks for at most the store's time-out.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // The stored text, or kNoEntry / kBadEncoding / an access or platform failure.
  virtual Result<std::string> get_password() = 0;

  // Replaces the stored text. A text over the limit is refused before the store is asked;
  // any failure leaves the old secret in place.
  Result<void> set_password(std::string_view text);

  // Removes the credential; kNoEntry when there is none. A failure removes nothing.
  virtual Result<void> delete_credential() = 0;

 protected:
  virtual Result<void> write_password(std::string_view text) = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Checks the names against the platform limits, then builds the entry (no store access yet).
  Result<std::unique_ptr<CredentialEntry>> open(const CredentialName& name);

 protected:
  virtual Result<std::unique_ptr<CredentialEntry>> open_entry(const CredentialName& name) = 0;
};

struct CredentialStoreOptions {
  // Longest a single entry call may wait for the store before it gives up.
  std::chrono::milliseconds timeout{5000};
};

// The system's store: Secret Service (Linux) or Credential Manager (Windows).
std::unique_ptr<CredentialStore> make_system_credential_store(CredentialStoreOptions options = {});

// Text conversions of the stored form. Invalid input fails with kBadEncoding.
Result<std::u16string> utf8_to_utf16(std::string_view text);
Result<std::string> utf16_to_utf8(std::u16string_view text);
// A UTF-16LE blob (odd length or unpaired surrogates fail with kBadEncoding).
Result<std::string> utf16le_blob_to_utf8(std::span<const std::uint8_t> blob);

// A Credential Manager error code as the store's failure. Values from winerror.h.
Error credential_error_from_win32(std::uint32_t code);

}  // namespace quolm::platform
