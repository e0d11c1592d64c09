#pragma once

#include <memory>

#include <curl/curl.h>

// Owners of curl's handles. CURL, CURLM and CURLSH are all `void` to the compiler, so each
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

class EasyHandle {
 public:
  EasyHandle() = default;
  explicit EasyHandle(CURL* easy) : handle_(easy) {}
  CURL* get() const { return handle_.get(); }
  CURL* release() { return handle_.release(); }
  void reset(CURL* easy = nullptr) { handle_.reset(easy); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  std::unique_ptr<void, EasyDeleter> handle_;
};

class MultiHandle {
 public:
  MultiHandle() = default;
  explicit MultiHandle(CURLM* multi) : handle_(multi) {}
  CURLM* get() const { return handle_.get(); }
  CURLM* release() { return handle_.release(); }
  void reset(CURLM* multi = nullptr) { handle_.reset(multi); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  std::unique_ptr<void, MultiDeleter> handle_;
};

class ShareHandle {
 public:
  ShareHandle() = default;
  explicit ShareHandle(CURLSH* share) : handle_(share) {}
  CURLSH* get() const { return handle_.get(); }
  CURLSH* release() { return handle_.release(); }
  void reset(CURLSH* share = nullptr) { handle_.reset(share); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  std::unique_ptr<void, ShareDeleter> handle_;
};

using HeaderSlist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_global_init, once per process, before the first handle. Thread: any.
void ensure_curl_initialized();

}  // namespace quolm::http
