#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "framework/result.hpp"

// The sign-out's own HTTP client: one authenticated DELETE per attempt, over the system's
// resolver and the environment's proxies, nothing shared with the HTTP bridge.
namespace quolm::ipc::logout {

enum class RevocationCode {
  kClientBuild = 60,  // the client could not be built
  kTransport = 61,    // no response: transport failure, time-out, redirect limit, bad URL or header
};

struct RevocationOptions {
  std::chrono::milliseconds attempt_timeout{10000};  // whole exchange, redirects and body included
  int max_redirects = 10;
  std::string ca_file;  // empty: the system's public roots
};

// A final response. `excerpt` is filled only for a status outside 200-299: the body's first
// 300 characters, with the token that was sent replaced by "[redacted]"; empty when the body could
// not be read.
struct RevocationResponse {
  unsigned status = 0;
  std::string excerpt;
};

// "204 No Content"; a code without a standard reason phrase gives "599 <unknown status code>".
std::string status_text(unsigned status);

// Owns one connection cache for the attempts of one request. Not copyable.
// Thread: one at a time; each call blocks for at most the attempt time-out (run it on the
// blocking pool).
class RevocationClient {
 public:
  static Result<std::unique_ptr<RevocationClient>> build(RevocationOptions options);
  ~RevocationClient();
  RevocationClient(const RevocationClient&) = delete;
  RevocationClient& operator=(const RevocationClient&) = delete;

  // DELETE `url` with "Authorization: Bearer <token>". A URL that does not parse or a token that
  // cannot be a header value fails at once, before any connection. A redirect to another origin
  // loses the Authorization header.
  Result<RevocationResponse> send_delete(const std::string& url, std::string_view token);

 private:
  struct Impl;
  explicit RevocationClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quolm::ipc::logout
