#include "custom-plugins/http/cookie_jar.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>

#include "custom-plugins/http/curl_handles.hpp"

namespace quolm::http {

struct CookieJar::Impl {
  ShareHandle share;
  // One lock per kind of shared data curl asks about.
  std::array<std::shared_mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

// curl unlocks without saying how it locked: remember it per thread and data kind.
thread_local std::array<bool, CURL_LOCK_DATA_LAST> t_held_shared{};

void lock_share(CURL*, curl_lock_data data, curl_lock_access access, void* user) noexcept {
  auto* impl = static_cast<std::array<std::shared_mutex, CURL_LOCK_DATA_LAST>*>(user);
  if (data < 0 || data >= CURL_LOCK_DATA_LAST) return;
  if (access == CURL_LOCK_ACCESS_SHARED) {
    (*impl)[data].lock_shared();
    t_held_shared[data] = true;
  } else {
    (*impl)[data].lock();
    t_held_shared[data] = false;
  }
}

void unlock_share(CURL*, curl_lock_data data, void* user) noexcept {
  auto* impl = static_cast<std::array<std::shared_mutex, CURL_LOCK_DATA_LAST>*>(user);
  if (data < 0 || data >= CURL_LOCK_DATA_LAST) return;
  if (t_held_shared[data]) {
    (*impl)[data].unlock_shared();
  } else {
    (*impl)[data].unlock();
  }
}

}  // namespace

CookieJar::CookieJar() : impl_(std::make_unique<Impl>()) {
  ensure_curl_initialized();
  impl_->share.reset(curl_share_init());
  if (!impl_->share) throw std::bad_alloc();
  CURLSH* share = impl_->share.get();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(share, CURLSHOPT_USERDATA, &impl_->locks);
  // Cookies only: TLS sessions, names and connections stay private to each request's client,
  // so no request resumes or reuses what an earlier one set up.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar() = default;

void CookieJar::attach(CURL* easy) const {
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share.get());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the cookie engine on, no file
}

}  // namespace quolm::http
