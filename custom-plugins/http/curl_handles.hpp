#pragma once

#include <memory>

#include <curl/curl.h>

// Owners of curl's handles, for the bridge and the sign-out's revocation client. CURL, CURLM and CURLSH are all `void` to the compiler, so each
// gets its own wrapper type that cannot be handed to the other's cleanup.
namespace quolm::http {

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct ShareDeleter {
  void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// One owner type per deleter, so an easy handle cannot land in a multi handle's owner.
template <class Deleter>
class CurlOwner {
 public:
  CurlOwner() = default;
  explicit CurlOwner(void* handle) : handle_(handle) {}
  void* get() const { return handle_.get(); }
  void* release() { return handle_.release(); }
  void reset(void* handle = nullptr) { handle_.reset(handle); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  std::unique_ptr<void, Deleter> handle_;
};

using EasyHandle = CurlOwner<EasyDeleter>;
using MultiHandle = CurlOwner<MultiDeleter>;
using ShareHandle = CurlOwner<ShareDeleter>;

// curl_slist and CURLU are distinct types, so a plain unique_ptr keeps them apart.
using HeaderSlist = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// curl_global_init, once per process, before the first handle. Thread: any.
void ensure_curl_initialized();

}  // namespace quolm::http
