#include "custom-plugins/http/trust_store.hpp"

#include <string_view>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "custom-plugins/http/curl_handles.hpp"

namespace quolm::http {
namespace {

// Only a context of the OpenSSL this program links can take the store.
bool curl_speaks_our_openssl() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !info->ssl_version) return false;
  const std::string_view backend(info->ssl_version);
  const std::string ours = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
  return backend.starts_with(ours);
}

// The bundle and folder curl trusts when told nothing.
void curl_defaults(std::string& file, std::string& folder) {
#if LIBCURL_VERSION_NUM >= 0x075400
  EasyHandle easy(curl_easy_init());
  if (!easy) return;
  char* text = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &text) == CURLE_OK && text) file = text;
  text = nullptr;
  if (curl_easy_getinfo(easy.get(), CURLINFO_CAPATH, &text) == CURLE_OK && text) folder = text;
#else
  (void)file;
  (void)folder;
#endif
}

TrustRef load(const std::string& ca_file) {
  std::string file = ca_file;
  std::string folder;
  if (file.empty()) curl_defaults(file, folder);
  if (file.empty() && folder.empty()) return nullptr;
  TrustRef store(X509_STORE_new());
  if (!store) return nullptr;
  if (!file.empty() && X509_STORE_load_file(store.get(), file.c_str()) != 1) return nullptr;
  // A hashed folder is only looked into when a connection needs one of its certificates.
  if (!folder.empty() && X509_STORE_load_path(store.get(), folder.c_str()) != 1) return nullptr;
  // The chain building curl sets on the stores it loads itself.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

TrustRef another_ref(x509_store_st* store) {
  if (!store || X509_STORE_up_ref(store) != 1) return nullptr;
  return TrustRef(store);
}

// curl's callback when it has set up a connection's TLS context: the context takes its own
// reference to the store.
CURLcode take_store(CURL*, void* context, void* store) noexcept {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

void TrustDeleter::operator()(x509_store_st* store) const noexcept { X509_STORE_free(store); }

TrustStores::~TrustStores() = default;

TrustRef TrustStores::shared(const std::string& ca_file) {
  std::lock_guard lock(mutex_);
  if (!loaded_ || loaded_file_ != ca_file) {
    store_ = curl_speaks_our_openssl() ? load(ca_file) : nullptr;
    loaded_file_ = ca_file;
    loaded_ = true;
  }
  return another_ref(store_.get());
}

TrustRef TrustStores::apply(CURL* easy, const std::string& ca_file) {
  TrustRef store = shared(ca_file);
  if (store && curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &take_store) == CURLE_OK) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store.get());
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    return store;
  }
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  return nullptr;
}

}  // namespace quolm::http
