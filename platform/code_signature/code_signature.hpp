#pragma once
// Code signatures of executables. Linux stand-in: a detached DER CMS
// signature "<binary>.p7s" checked against a build-time trust anchor, its
// results given as the Windows trust codes. Windows: Authenticode.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace quolm::platform {

// Windows trust codes (HRESULTs) the Linux stand-in reports, as documented
// in wintrust.h / winerror.h.
inline constexpr std::int32_t kTrustNoSignature = static_cast<std::int32_t>(0x800B0100);     // TRUST_E_NOSIGNATURE
inline constexpr std::int32_t kTrustBadDigest = static_cast<std::int32_t>(0x80096010);       // TRUST_E_BAD_DIGEST
inline constexpr std::int32_t kCertExpired = static_cast<std::int32_t>(0x800B0101);          // CERT_E_EXPIRED
inline constexpr std::int32_t kCertUntrustedRoot = static_cast<std::int32_t>(0x800B0109);    // CERT_E_UNTRUSTEDROOT
inline constexpr std::int32_t kCertChaining = static_cast<std::int32_t>(0x800B010A);         // CERT_E_CHAINING
inline constexpr std::int32_t kCertWrongUsage = static_cast<std::int32_t>(0x800B0110);       // CERT_E_WRONG_USAGE
inline constexpr std::int32_t kCryptFileError = static_cast<std::int32_t>(0x80092003);       // CRYPT_E_FILE_ERROR

// The trust status of the file's signature: 0 when valid and trusted, no
// revocation check. Thread: any; reads the whole file.
std::int32_t verify_signature(const std::string& path);

enum class SignerFailure : std::uint8_t {
  kQueryObject,          // no readable signature
  kSignerSize,           // no signer information
  kSignerInfo,           // signer information unreadable
  kCertificateNotFound,  // the signer's certificate is not in the signature
};

struct Signer {
  std::string subject;                    // the certificate's simple display name
  std::vector<std::uint8_t> certificate;  // its encoded (DER) form
};

// The first signer of the file's signature.
tl::expected<Signer, SignerFailure> read_signer(const std::string& path);

// nullopt when hashing fails.
std::optional<std::array<std::uint8_t, 20>> sha1(std::span<const std::uint8_t> data);

}  // namespace quolm::platform
