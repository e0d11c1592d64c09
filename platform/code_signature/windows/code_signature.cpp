/*
 * Asks Windows for the Authenticode verdict on a file, reads the signer from the signature
 * embedded in it, and computes SHA-1 through CNG. Verification passes the system's status on
 * unchanged, while reading the signer makes no trust decision of its own. The signer is found by
 * taking the issuer and serial number from the signed message and looking them up among the
 * certificates that came with it. Handles are released by hand, so every exit has to pass through
 * the matching cleanup.
 */
#include "platform/code_signature/code_signature.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "platform/pipe/windows/win_text.hpp"

namespace quolm::platform {

// WinVerifyTrust is called twice on the same structures, so `wide`, `file` and `data` must stay
// alive and unchanged, apart from the action, until the second call.
std::int32_t verify_signature(const std::string& path) {
  std::wstring wide = utf8_to_wide(path);
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wide.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(nullptr, &action, &data);
  // Release the verification state whatever the outcome.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  // The verdict was saved in `status` beforehand; the result of this closing call is ignored.
  WinVerifyTrust(nullptr, &action, &data);
  return static_cast<std::int32_t>(status);
}

// Accepts embedded signatures only: a file signed through a separate catalog ends as kQueryObject.
tl::expected<Signer, SignerFailure> read_signer(const std::string& path) {
  std::wstring wide = utf8_to_wide(path);
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, wide.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message, nullptr)) {
    return tl::unexpected(SignerFailure::kQueryObject);
  }
  // Each return after this point needs this call first, since the two handles have no owner that
  // closes them.
  auto close_all = [&] {
    if (message) CryptMsgClose(message);
    if (store) CertCloseStore(store, 0);
  };
  DWORD size = 0;
  CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size);  // its failure shows as size 0
  if (size == 0) {
    close_all();
    return tl::unexpected(SignerFailure::kSignerSize);
  }
  // The issuer and serial number taken from this buffer are pointers into it, so it has to live
  // until the certificate search is done.
  std::vector<BYTE> buffer(size, 0);
  if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
    close_all();
    return tl::unexpected(SignerFailure::kSignerInfo);
  }
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
  // CERT_FIND_SUBJECT_CERT compares just the issuer and serial number, so the other fields may
  // stay zero.
  CERT_INFO wanted{};
  wanted.Issuer = info->Issuer;
  wanted.SerialNumber = info->SerialNumber;
  PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                   CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
  if (!cert) {
    close_all();
    return tl::unexpected(SignerFailure::kCertificateNotFound);
  }
  Signer signer;
  // The count includes the terminating null: "ABC" gives 4, and the trimming below brings the
  // string back to 3 characters.
  const DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (n > 0) {
    std::wstring name(n, L'\0');
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
    while (!name.empty() && name.back() == L'\0') name.pop_back();
    while (!name.empty() && name.front() == L'\0') name.erase(name.begin());
    // Invalid UTF-16 becomes U+FFFD rather than an empty name.
    const int len = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0,
                                        nullptr, nullptr);
    // An empty name makes the conversion report 0, and the subject stays empty without this being
    // a failure.
    signer.subject.assign(static_cast<std::size_t>(len > 0 ? len : 0), '\0');
    if (len > 0) {
      WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), signer.subject.data(), len,
                          nullptr, nullptr);
    }
  }
  // The encoded bytes belong to the certificate context, so they are copied before it is freed.
  signer.certificate.assign(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
  CertFreeCertificateContext(cert);
  close_all();
  return signer;
}

std::optional<std::array<std::uint8_t, 20>> sha1(std::span<const std::uint8_t> data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::array<std::uint8_t, 20> out{};
  // The chain stops at the first failure, leaving later handles null for the cleanup to skip.
  // BCryptFinishHash expects a buffer of exactly the digest's length, 20 bytes here.
  bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
            BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
  // The hash object goes before the provider it was created from.
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace quolm::platform
