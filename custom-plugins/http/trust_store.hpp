#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

struct x509_store_st;

// The certificates HTTPS connections trust, loaded once and handed to every connection: curl
// would otherwise load the bundle again for each new connection, and the engine makes one per
// request (the system's bundle costs tens of milliseconds of CPU each time).
namespace quolm::http {

struct TrustDeleter {
  void operator()(x509_store_st* store) const noexcept;
};
// One reference to a loaded store; the store goes with its last reference.
using TrustRef = std::unique_ptr<x509_store_st, TrustDeleter>;

// Thread: any.
class TrustStores {
 public:
  TrustStores() = default;
  ~TrustStores();
  TrustStores(const TrustStores&) = delete;
  TrustStores& operator=(const TrustStores&) = delete;

  // Makes the origin connection of `easy` trust `ca_file` (empty: the bundle and folder curl
  // was built to trust), through the store loaded for that file. Answers the store `easy`
  // now points at, which the caller keeps until `easy` is gone. Answers nothing, and leaves
  // the loading to curl as usual, when curl's TLS library cannot take a shared store or the
  // store cannot be loaded (curl then reports the failure in its own words).
  TrustRef apply(CURL* easy, const std::string& ca_file);

 private:
  TrustRef shared(const std::string& ca_file);

  std::mutex mutex_;
  bool loaded_ = false;
  std::string loaded_file_;  // what store_ was loaded for; a new file replaces it
  TrustRef store_;           // nothing when loading failed
};

}  // namespace quolm::http
