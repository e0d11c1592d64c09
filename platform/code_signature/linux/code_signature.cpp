/*
 * Judges an executable by the detached CMS signature stored beside it, and extracts the signer's
 * name and certificate from that same signature. Both paths decode the ".p7s" file through one
 * loader; verification then checks the executable's bytes, the signer's chain up to the trust
 * anchor and finally the permitted key usage, and the first step to fail decides the code
 * returned. Reading the signer validates nothing, so its answer carries weight only together with
 * a verification result of 0. No state is kept between calls. The SHA-1 helper stands apart from
 * both.
 */
#include "platform/code_signature/code_signature.hpp"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/test_overrides/test_overrides.hpp"

namespace quolm::platform {
namespace {

// The OpenSSL free function is a template argument, so the smart pointers need not store a
// function pointer.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
// Releases the certificates as well as the stack, which fits the get1 calls, whose results hold
// their own references. A get0 stack must not be destroyed this way.
struct CertStackDeleter {
  void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackDeleter>;

// A file path, loaded anew at every verification.
std::string trust_anchor() { return test_override_or(TestOverride::kTrustAnchor, QUOLM_TRUST_ANCHOR); }

std::optional<std::string> read_file(const std::string& path) {
  // One read of the known size: the service's executable can be large, and the pipe's
  // server is checked at every connection.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The file is opened at its end, so tellg gives the size. An empty file yields an empty string,
  // not nullopt.
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string content(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(content.data(), size)) return std::nullopt;
  return content;
}

// Null stands for a missing, empty or undecodable signature alike; a caller that must tell these
// apart has to test the file itself. The BIO reads `der` in place, so the buffer has to outlive
// it.
CmsPtr load_signature(const std::string& path) {
  auto der = read_file(path + ".p7s");
  if (!der || der->empty()) return nullptr;
  BioPtr bio(BIO_new_mem_buf(der->data(), static_cast<int>(der->size())));
  if (!bio) return nullptr;
  return CmsPtr(d2i_CMS_bio(bio.get(), nullptr));
}

// A certificate that is not yet valid shares the expired code. A self-signed signer outside the
// trust store gives kCertUntrustedRoot, and errors not listed, such as a broken signature within
// the chain, end as kCertChaining.
std::int32_t trust_code_for(int verify_error) {
  switch (verify_error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kCertExpired;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kCertUntrustedRoot;
    default:
      return kCertChaining;
  }
}

}  // namespace

std::int32_t verify_signature(const std::string& path) {
  auto content = read_file(path);
  if (!content) return kCryptFileError;
  // Separates "no signature" from "bad signature": without a readable .p7s the answer is
  // kTrustNoSignature, whereas an empty or malformed one falls through to kTrustBadDigest.
  if (!read_file(path + ".p7s")) return kTrustNoSignature;
  CmsPtr cms = load_signature(path);
  if (!cms) return kTrustBadDigest;

  // The signature over the file's bytes first, then the signer's chain.
  BioPtr data(BIO_new_mem_buf(content->data(), static_cast<int>(content->size())));
  if (!data) return kTrustBadDigest;
  // CMS_BINARY keeps the bytes from being treated as text with line endings to convert. Chain
  // checking is switched off here, which is why no store is passed; it follows below with its own
  // error codes.
  if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return kTrustBadDigest;
  }
  // The signers are known only after CMS_verify has succeeded, so this call cannot move above it.
  CertStack signers(CMS_get0_signers(cms.get()));
  // get0: the stack owns no certificates.
  STACK_OF(X509)* raw_signers = signers.release();
  if (!raw_signers || sk_X509_num(raw_signers) < 1) {
    sk_X509_free(raw_signers);
    return kTrustNoSignature;
  }
  // The certificate belongs to `cms`, so it stays valid after the stack holding the pointer is
  // freed.
  X509* leaf = sk_X509_value(raw_signers, 0);
  sk_X509_free(raw_signers);

  StorePtr store(X509_STORE_new());
  if (!store || X509_STORE_load_file(store.get(), trust_anchor().c_str()) != 1) return kCertUntrustedRoot;
  // Certificates carried in the signature serve as candidate intermediates and are not trusted by
  // themselves. The context borrows this stack, so it is declared first and destroyed last.
  CertStack chain(CMS_get1_certs(cms.get()));
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf, chain.get()) != 1) return kCertChaining;
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  if (X509_verify_cert(ctx.get()) != 1) return trust_code_for(X509_STORE_CTX_get_error(ctx.get()));
  // A certificate restricted to other uses may not sign code.
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN)) {
    // Reached only when the extended key usage extension is present without code signing, as in a
    // certificate for TLS servers alone; one without the extension passes.
    return kCertWrongUsage;
  }
  return 0;
}

tl::expected<Signer, SignerFailure> read_signer(const std::string& path) {
  CmsPtr cms = load_signature(path);
  if (!cms) return tl::unexpected(SignerFailure::kQueryObject);
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  if (!infos || sk_CMS_SignerInfo_num(infos) < 1) return tl::unexpected(SignerFailure::kSignerSize);
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, 0);
  if (!info) return tl::unexpected(SignerFailure::kSignerInfo);
  CertStack certs(CMS_get1_certs(cms.get()));
  X509* found = nullptr;
  // A signature that embeds no certificates gives a null stack, and the search ends in
  // kCertificateNotFound. The comparison returns 0 on a match.
  for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
    if (CMS_SignerInfo_cert_cmp(info, sk_X509_value(certs.get(), i)) == 0) {
      found = sk_X509_value(certs.get(), i);
      break;
    }
  }
  if (!found) return tl::unexpected(SignerFailure::kCertificateNotFound);

  Signer signer;
  // The simple display name: the common name, else the organisation.
  X509_NAME* name = X509_get_subject_name(found);
  // The first attribute present ends the search even if its conversion to UTF-8 fails, which
  // leaves the subject empty. With common name "A" and organisation "B" the result is "A".
  for (int nid : {NID_commonName, NID_organizationName}) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) continue;
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, value);
    if (len >= 0) signer.subject.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(len));
    OPENSSL_free(utf8);
    break;
  }
  // A null pointer makes i2d_X509 allocate the buffer, which is freed here. If encoding fails, the
  // signer is still returned, with an empty certificate.
  unsigned char* der = nullptr;
  const int der_len = i2d_X509(found, &der);
  if (der_len > 0) signer.certificate.assign(der, der + der_len);
  OPENSSL_free(der);
  return signer;
}

std::optional<std::array<std::uint8_t, 20>> sha1(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 20> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr) != 1 || len != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace quolm::platform
