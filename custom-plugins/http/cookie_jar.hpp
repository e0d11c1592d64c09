#pragma once

#include <memory>

typedef void CURL;  // NOLINT: curl's opaque easy-handle type, as curl.h declares it

namespace quolm::http {

// The process's one in-memory cookie store, shared by every client the bridge builds, and
// the only thing they share.
// Cookies live until the process ends; nothing is written to disk. Thread: any (a
// reader-writer lock inside serves concurrent requests).
class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Makes `easy` read and store its cookies here. The jar must outlive the handle.
  void attach(CURL* easy) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quolm::http
