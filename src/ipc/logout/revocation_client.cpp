#include "src/ipc/logout/revocation_client.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "custom-plugins/http/curl_handles.hpp"
#include "custom-plugins/http/reason_phrase.hpp"
#include "src/ipc/logout/body_text.hpp"

namespace quolm::ipc::logout {
namespace {

using Clock = std::chrono::steady_clock;

// Kept bytes of an error body; the excerpt needs far less, the rest is read and dropped.
constexpr std::size_t kMaxBodyBytes = 64 * 1024;

// The provider may echo the token it was sent in an error body: the excerpt (and so the log) shows
// "[redacted]" in its place. The whole body is decoded before the cut, so that a token at the cut
// cannot leave its beginning behind.
std::string redacted_excerpt(std::string_view body, std::string_view content_type, std::string_view token) {
  std::string text = body_excerpt(body, content_type, kMaxBodyBytes);
  if (!token.empty()) {
    constexpr std::string_view kRedacted = "[redacted]";
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + kRedacted.size())) {
      text.replace(at, token.size(), kRedacted);
    }
  }
  return body_excerpt(text, "text/plain; charset=utf-8");
}

using http::EasyHandle;
using http::HeaderSlist;
using http::UrlHandle;

tl::unexpected<Error> transport(std::string text) { return fail(RevocationCode::kTransport, std::move(text)); }

// Header values may not carry control characters (CR and LF would split the request).
bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// scheme://host:port, with the scheme's default port filled in; none when the URL does not parse.
std::optional<std::string> origin_of(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string out;
  for (const auto part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    out += text;
    out += '|';
    curl_free(text);
  }
  return out;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string status_text(unsigned status) {
  const auto reason = status <= 0xFFFF ? http::reason_phrase(static_cast<std::uint16_t>(status)) : std::string_view();
  return fmt::format("{} {}", status, reason.empty() ? "<unknown status code>" : reason);
}

// One exchange's state, fed by curl's callbacks.
struct RevocationClient::Impl {
  RevocationOptions options;
  EasyHandle easy;
  char error_buffer[CURL_ERROR_SIZE] = {};

  unsigned status = 0;         // of the last status line
  bool head_complete = false;  // the final header block of this hop has ended
  bool stopped_early = false;  // we ended the transfer on purpose after the head
  std::string body;

  void reset_hop() {
    status = 0;
    head_complete = false;
    stopped_early = false;
    body.clear();
    error_buffer[0] = '\0';
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept {
    auto* impl = static_cast<Impl*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new status line: an interim (1xx) or a proxy's CONNECT answer came before.
      const auto blank = line.find(' ');
      impl->status = 0;
      impl->head_complete = false;
      if (blank != std::string_view::npos && line.size() >= blank + 4) {
        unsigned code = 0;
        for (std::size_t i = blank + 1; i < blank + 4; ++i) {
          if (line[i] < '0' || line[i] > '9') return 0;  // not HTTP: end the transfer
          code = code * 10 + static_cast<unsigned>(line[i] - '0');
        }
        impl->status = code;
      }
    } else if (line == "\r\n" || line == "\n") {
      if (impl->status >= 200) impl->head_complete = true;
    }
    return size * count;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) noexcept {
    auto* impl = static_cast<Impl*>(self);
    const size_t bytes = size * count;
    // A success or a redirect that will be followed needs no body: stop here.
    char* next = nullptr;
    const bool followed = is_redirect(impl->status) &&
                          curl_easy_getinfo(impl->easy.get(), CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
                          next != nullptr;
    if ((impl->status >= 200 && impl->status <= 299) || followed) {
      impl->stopped_early = true;
      return 0;
    }
    const size_t keep = std::min(bytes, kMaxBodyBytes - std::min(kMaxBodyBytes, impl->body.size()));
    impl->body.append(data, keep);
    return bytes;
  }
};

RevocationClient::RevocationClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RevocationClient::~RevocationClient() = default;

Result<std::unique_ptr<RevocationClient>> RevocationClient::build(RevocationOptions options) {
  static std::once_flag global_init;
  static CURLcode global_rc = CURLE_OK;
  std::call_once(global_init, [] { global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_rc != CURLE_OK) return fail(RevocationCode::kClientBuild, curl_easy_strerror(global_rc));
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->easy.reset(curl_easy_init());
  if (!impl->easy) return fail(RevocationCode::kClientBuild, "could not create an HTTP handle");
  return std::unique_ptr<RevocationClient>(new RevocationClient(std::move(impl)));
}

Result<RevocationResponse> RevocationClient::send_delete(const std::string& url, std::string_view token) {
  Impl& s = *impl_;
  if (!valid_header_value(token)) return transport("invalid HTTP header value for Authorization");
  const auto first_origin = origin_of(url);
  if (!first_origin) return transport(fmt::format("URL does not parse: {}", url));

  const auto deadline = Clock::now() + s.options.attempt_timeout;
  std::string target = url;
  std::string method = "DELETE";
  bool send_authorization = true;
  for (int hops = 0;; ++hops) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return transport(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));

    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
      if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
    };
    if (send_authorization) add(fmt::format("Authorization: Bearer {}", token));
    add("Content-Type: application/json; charset=utf-8");
    HeaderSlist headers(list);

    CURL* h = s.easy.get();
    curl_easy_reset(h);
    s.reset_hop();
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s.error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
    if (!s.options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.options.ca_file.c_str());

    const CURLcode rc = curl_easy_perform(h);
    if (!s.head_complete) {
      return transport(s.error_buffer[0] != '\0' ? std::string(s.error_buffer) : curl_easy_strerror(rc));
    }
    const unsigned status = s.status;
    char* next = nullptr;
    if (is_redirect(status) && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
      if (hops >= s.options.max_redirects) return transport(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
      target = next;
      if (status == 303) method = "GET";
      // Credentials stay with the origin they were meant for.
      if (origin_of(target) != first_origin) send_authorization = false;
      continue;
    }
    RevocationResponse response{status, {}};
    if (status < 200 || status > 299) {
      char* content_type = nullptr;
      curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
      // A body that broke off gives no excerpt at all.
      if (rc == CURLE_OK) response.excerpt = redacted_excerpt(s.body, content_type ? content_type : "", token);
    }
    return response;
  }
}

}  // namespace quolm::ipc::logout
