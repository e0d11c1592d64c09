#include "custom-plugins/http/curl_engine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "custom-plugins/http/cookie_jar.hpp"
#include "custom-plugins/http/curl_handles.hpp"
#include "custom-plugins/http/percent_encoding.hpp"
#include "custom-plugins/http/response_head.hpp"
#include "custom-plugins/http/trust_store.hpp"
#include "framework/base64.hpp"
#include "platform/test_overrides/test_overrides.hpp"

namespace quolm::http {

// What every exchange of one engine shares.
struct EngineCommon {
  explicit EngineCommon(CurlEngineSettings s) : settings(std::move(s)) {}
  const CurlEngineSettings settings;
  TrustStores trust;
};

// The engine's threads: each runs one exchange or body read at a time. A thread whose job is
// done waits a little for the next one (a body read follows its send; requests come in runs),
// since starting a thread costs more than waking one; then it ends. Ended threads are joined
// by a later launch, or by shutdown(), which first stops what still runs.
class WorkerSet final : public std::enable_shared_from_this<WorkerSet> {
 public:
  WorkerSet() = default;
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  // The last holder may be a worker that has just ended: it cannot join itself.
  ~WorkerSet() {
    for (auto& thread : ended_) {
      if (thread.get_id() == std::this_thread::get_id()) thread.detach();
      else thread.join();
    }
  }

  // Runs `job` on a waiting thread or a new one; `stop` makes it end early. False after
  // shutdown, and `job` is left with the caller.
  bool launch(std::function<void()> stop, std::function<void()>&& job) {
    std::list<std::thread> spent;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      spent.swap(ended_);
      auto at = running_.insert(running_.end(), std::move(stop));
      if (queued_.size() < waiting_) {
        queued_.push_back({at, std::move(job)});
        wake_.notify_one();
      } else {
        auto thread = threads_.emplace(threads_.end());
        try {
          // The new thread needs mutex_ before it looks at its own entry: set below first.
          *thread = std::thread([self = shared_from_this(), thread, first = Job{at, std::move(job)}]() mutable {
            self->serve(thread, std::move(first));
          });
        } catch (...) {
          threads_.erase(thread);
          running_.erase(at);
          throw;
        }
      }
    }
    for (auto& thread : spent) thread.join();
    return true;
  }

  void shutdown() {
    std::vector<std::function<void()>> stops;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (const auto& stop : running_) stops.push_back(stop);
      wake_.notify_all();
    }
    for (const auto& stop : stops) stop();
    std::list<std::thread> spent;
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [this] { return threads_.empty(); });
      spent.swap(ended_);
    }
    for (auto& thread : spent) thread.join();
  }

 private:
  using Stops = std::list<std::function<void()>>;
  struct Job {
    Stops::iterator at;  // its entry in running_
    std::function<void()> run;
  };

  static constexpr auto kLinger = std::chrono::seconds(5);
  static constexpr std::size_t kMaxWaiting = 16;

  void serve(std::list<std::thread>::iterator self, Job job) {
    std::unique_lock lock(mutex_, std::defer_lock);
    for (;;) {
      job.run();
      job.run = nullptr;  // its captures go before the job counts as finished
      lock.lock();
      running_.erase(job.at);
      if (closed_ || waiting_ >= kMaxWaiting) break;
      ++waiting_;
      wake_.wait_for(lock, kLinger, [this] { return closed_ || !queued_.empty(); });
      --waiting_;
      // Queued jobs run even after shutdown: each must still answer that it was stopped.
      if (queued_.empty()) break;
      job = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
    }
    // Still under the lock: every way out of the loop holds it.
    ended_.splice(ended_.end(), threads_, self);
    if (threads_.empty()) idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // a waiting thread: a job was queued, or shutdown
  std::condition_variable idle_;  // shutdown: no thread left
  Stops running_;                 // the stop of every job launched and not finished
  std::deque<Job> queued_;        // jobs handed to waiting threads, not yet taken
  std::size_t waiting_ = 0;
  std::list<std::thread> threads_;  // live
  std::list<std::thread> ended_;    // to join
  bool closed_ = false;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kReceiveBuffer = 128 * 1024;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::uint16_t port_of(const Url& url) {
  if (url.port()) return *url.port();
  if (auto port = default_port(url.scheme())) return *port;
  return 1080;  // the socks schemes
}

// The host as curl's cache keys it: IPv6 without brackets.
std::string bare_host(const Url& url) {
  const std::string& host = url.host_text();
  if (host.size() > 2 && host.front() == '[') return host.substr(1, host.size() - 2);
  return host;
}

bool is_ip_literal(const Url& url) {
  return url.host_kind() == HostKind::kIpv4 || url.host_kind() == HostKind::kIpv6;
}

// What a hop needs resolved before curl may connect.
struct HopTarget {
  std::string host;  // bare
  std::uint16_t port = 0;
};

class Exchange final : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(NetworkRequest request, std::shared_ptr<EngineCommon> common)
      : method_(std::move(request.method)),
        url_(std::move(request.url)),
        headers_(std::move(request.headers)),
        body_(std::move(request.body)),
        client_(std::move(request.client)),
        common_(std::move(common)) {}

  // Destruction order: the easy handle leaves the multi before either is cleaned up.
  ~Exchange() { release_handles(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  struct Head {
    std::uint16_t status = 0;
    std::vector<HeaderPair> headers;
    std::string url;
  };

  // Thread: the worker driving this exchange. Nothing when abandoned.
  std::optional<quolm::Result<Head>> run_to_head() {
    std::uint64_t followed = 0;
    for (;;) {
      if (auto r = start_hop(); !r) {
        release_handles();
        if (abandoned_) return std::nullopt;
        return quolm::Result<Head>(tl::unexpected(r.error()));
      }
      const Drive outcome = drive(true);
      if (outcome == Drive::kAbandoned) {
        release_handles();
        return std::nullopt;
      }
      if (!head_complete_) {
        const auto error = send_error(transfer_result_);
        release_handles();
        return quolm::Result<Head>(tl::unexpected(error));
      }
      if (auto next = redirect_target(); next) {
        if (!*next) {
          const auto error = next->error();
          release_handles();
          return quolm::Result<Head>(tl::unexpected(error));
        }
        if (followed >= client_.redirects.limit) {
          const auto error = redirect_error("too many redirects");
          release_handles();
          return quolm::Result<Head>(tl::unexpected(error));
        }
        ++followed;
        follow(std::move(**next));
        continue;
      }
      {
        std::lock_guard lock(wake_mutex_);
        if (abandoned_) return std::nullopt;
        head_delivered_ = true;
      }
      Head head;
      head.status = status_;
      head.headers = group_headers(head_lines_.fields());
      head.url = url_.href();
      return head;
    }
  }

  // Thread: the worker driving this exchange. Nothing when abandoned.
  std::optional<quolm::Result<Bytes>> run_body() {
    auto done = drive_body();
    if (!done) return std::nullopt;
    if (!*done) return quolm::Result<Bytes>(tl::unexpected(done->error()));
    return quolm::Result<Bytes>(std::move(received_));
  }

  // As run_body, but the bytes go into base64_json_string's text as they arrive, so the
  // encoding overlaps the wait for the network and the bytes are never held whole.
  std::optional<quolm::Result<std::string>> run_body_base64_json() {
    encoded_.emplace("\"");
    auto done = drive_body();
    if (!done) return std::nullopt;
    if (!*done) return quolm::Result<std::string>(tl::unexpected(done->error()));
    return quolm::Result<std::string>(std::move(*encoded_).finish("\""));
  }

  // Thread: any. Abandons the exchange unless its head was already delivered.
  void abandon_unanswered() {
    {
      std::lock_guard lock(wake_mutex_);
      if (head_delivered_) return;
    }
    abandon();
  }

  // Thread: any. Stops the exchange at its next wake-up; its handles go with the worker.
  void abandon() {
    abandoned_ = true;
    stop_.request_stop();  // ends a name lookup in progress
    {
      std::lock_guard lock(wake_mutex_);
      if (multi_) curl_multi_wakeup(multi_.get());
    }
  }

 private:
  enum class Phase { kHead, kBody };
  enum class Drive { kHead, kDone, kAbandoned };

  // Reads the body to its end into received_ or encoded_. Nothing when abandoned.
  std::optional<quolm::Result<void>> drive_body() {
    if (!easy_) return quolm::Result<void>(tl::unexpected(network_error("error reading response body: the connection is gone")));
    phase_ = Phase::kBody;
    reserve_announced_length();
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);  // delivers what curl held back, then goes on
    const Drive outcome = transfer_done_ ? Drive::kDone : drive(false);
    std::optional<quolm::Result<void>> out;
    if (outcome == Drive::kAbandoned) {
      out = std::nullopt;
    } else if (transfer_result_ != CURLE_OK) {
      out = quolm::Result<void>(tl::unexpected(network_error(
          fmt::format("error reading response body for url ({}): {}", url_.href(), detail(transfer_result_)))));
    } else {
      out = quolm::Result<void>();
    }
    release_handles();  // spent: the handles go now, whoever still holds the response
    return out;
  }

  // The body goes into one buffer of the announced size; without a Content-Length (or beyond
  // what is reserved up front) it grows geometrically. An announced size is not trusted for
  // more than kUpFront: the body must still arrive to take more.
  void reserve_announced_length() {
    constexpr curl_off_t kUpFront = 16 * 1024 * 1024;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return;
    const auto size = static_cast<std::size_t>(std::min(length, kUpFront));
    try {
      if (encoded_) encoded_->reserve(size, 1);
      else received_.reserve(size);
    } catch (const std::bad_alloc&) {
      // Grows as the bytes arrive instead.
    }
  }

  // curl callbacks: `user` is this exchange, alive while the worker drives it.
  static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto* self = static_cast<Exchange*>(user);
    const size_t total = size * count;
    try {
      self->header_line(std::string_view(data, total));
    } catch (...) {
      return CURL_WRITEFUNC_ERROR;
    }
    return total;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* user) noexcept {
    auto* self = static_cast<Exchange*>(user);
    const size_t total = size * count;
    if (self->phase_ == Phase::kHead) return CURL_WRITEFUNC_PAUSE;  // the body waits for its reader
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    try {
      if (self->encoded_) self->encoded_->add(bytes, total);
      else self->received_.insert(self->received_.end(), bytes, bytes + total);
    } catch (...) {
      return CURL_WRITEFUNC_ERROR;
    }
    return total;
  }

  // Any lookup curl would make itself fails, unless the hop's host is an address literal
  // (curl asks even for those). Names were seeded from the client's resolver.
  static int guard_lookup(void*, void*, void* user) noexcept {
    const auto* self = static_cast<const Exchange*>(user);
    return self->literal_lookup_allowed_ ? 0 : 1;
  }

  void header_line(std::string_view line) {
    if (head_lines_.take(line) != ResponseHeadLines::Line::kEnd) return;
    long code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 || code == 101) {
      status_ = static_cast<std::uint16_t>(code);
      head_complete_ = true;
    }
  }

  // Drops the current transfer (an unfinished one loses its connection); the multi stays.
  void end_transfer() {
    std::lock_guard lock(wake_mutex_);
    if (easy_ && multi_) curl_multi_remove_handle(multi_.get(), easy_.get());
    easy_.reset();
    trust_.reset();  // the connection's TLS context holds its own reference
    header_list_.reset();
    resolve_list_.reset();
  }

  // In the order curl needs: the transfer leaves the multi, then the multi goes.
  void release_handles() {
    end_transfer();
    std::lock_guard lock(wake_mutex_);
    multi_.reset();
  }

  std::string detail(CURLcode code) const {
    if (error_buffer_[0] != '\0') return std::string(error_buffer_);
    return curl_easy_strerror(code);
  }

  HttpBridgeError send_error(CURLcode code) const {
    return network_error(fmt::format("error sending request for url ({}): {}", url_.href(), detail(code)));
  }

  HttpBridgeError redirect_error(std::string_view why) const {
    return network_error(fmt::format("error following redirect for url ({}): {}", url_.href(), why));
  }

  const ProxySetting* proxy_for(const Url& target) const {
    for (const auto& proxy : client_.proxies) {
      if (proxy.applies_to(target)) return &proxy;
    }
    return nullptr;
  }

  // Looks `host` up through the client's resolver, within the connect deadline.
  quolm::Result<std::vector<std::string>> lookup(const std::string& host, std::optional<Clock::time_point> deadline) {
    auto answer = client_.resolver->resolve(host, deadline.value_or(Clock::time_point::max()), stop_.get_token());
    if (abandoned_) return quolm::fail("abandoned");
    if (!answer && deadline && Clock::now() >= *deadline) {
      return tl::unexpected(network_error(fmt::format(
          "error sending request for url ({}): connection timed out while resolving {}", url_.href(), host)));
    }
    if (!answer) {
      return tl::unexpected(network_error(
          fmt::format("error sending request for url ({}): dns error: {}", url_.href(), answer.error().message)));
    }
    if (answer->empty()) {
      return tl::unexpected(network_error(
          fmt::format("error sending request for url ({}): dns error: no addresses for {}", url_.href(), host)));
    }
    return answer;
  }

  // Seeds curl's cache with `target`'s addresses from the client's resolver.
  quolm::Result<void> seed(const HopTarget& target, std::optional<Clock::time_point> deadline) {
    auto addresses = lookup(target.host, deadline);
    if (!addresses) return tl::unexpected(addresses.error());
    std::string entry = fmt::format("{}:{}:", target.host, target.port);
    for (std::size_t i = 0; i < addresses->size(); ++i) {
      const std::string& address = (*addresses)[i];
      if (i) entry += ',';
      entry += address.find(':') != std::string::npos ? "[" + address + "]" : address;
    }
    curl_slist* grown = curl_slist_append(resolve_list_.get(), entry.c_str());
    if (!grown) throw std::bad_alloc();
    resolve_list_.release();
    resolve_list_.reset(grown);
    return {};
  }

  void set_method_and_body(CURL* easy) {
    if (method_ == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      return;
    }
    if (body_) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_->empty() ? "" : reinterpret_cast<const char*>(body_->data()));
      if (method_ != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
      return;
    }
    if (method_ != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_.c_str());
  }

  void set_headers(CURL* easy) {
    HeaderSlist list;
    auto add = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (!grown) throw std::bad_alloc();
      list.release();
      list.reset(grown);
    };
    for (const auto& [name, value] : headers_.entries()) {
      // "name;" is curl's way to send a header with an empty value.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    // curl would add these on its own when a body goes out.
    add("Expect:");
    if (body_ && !headers_.contains("content-type")) add("Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    header_list_ = std::move(list);
  }

  quolm::Result<void> set_proxy(CURL* easy, std::optional<Clock::time_point> deadline, bool& target_resolved_here) {
    const ProxySetting* proxy = proxy_for(url_);
    target_resolved_here = true;
    if (!proxy) {
      curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never the environment's proxies
      return {};
    }
    const Url& p = proxy->url;
    const std::string scheme = p.scheme();
    target_resolved_here = scheme == "socks4" || scheme == "socks5";
    const std::uint16_t port = port_of(p);
    const std::string text = fmt::format("{}://{}:{}", scheme, p.host_text(), port);
    curl_easy_setopt(easy, CURLOPT_PROXY, text.c_str());
    if (proxy->basic_auth) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy->basic_auth->username.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy->basic_auth->password.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    } else if (!p.username().empty() || !p.password().empty()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, percent_decode(p.username()).c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, percent_decode(p.password()).c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
    if (is_ip_literal(p)) {
      literal_lookup_allowed_ = true;
    } else if (client_.resolver) {
      if (auto r = seed({bare_host(p), port}, deadline); !r) return r;
    }
    return {};
  }

  // Sets up a fresh easy handle for the current URL and starts it in this request's multi.
  quolm::Result<void> start_hop() {
    ensure_curl_initialized();
    end_transfer();
    head_lines_.clear();
    received_.clear();
    head_complete_ = false;
    transfer_done_ = false;
    transfer_result_ = CURLE_OK;
    status_ = 0;
    phase_ = Phase::kHead;
    literal_lookup_allowed_ = false;
    error_buffer_[0] = '\0';
    const auto started = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (client_.connect_timeout) deadline = started + *client_.connect_timeout;

    {
      // One multi handle for the whole request: a redirect to the same server may reuse
      // the connection.
      std::lock_guard lock(wake_mutex_);
      if (!multi_) multi_.reset(curl_multi_init());
      easy_.reset(curl_easy_init());
    }
    if (!multi_ || !easy_) throw std::bad_alloc();
    CURL* easy = easy_.get();
    const std::string target = url_.href(true);
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // Large reads: a body arrives in few TLS records' worth of calls instead of 16 KiB ones.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // Test builds trust the CA that the test made; release builds only the system's.
    const auto test_ca = platform::test_override(platform::TestOverride::kCaFile);
    const std::string& ca_file = test_ca ? *test_ca : common_->settings.ca_file;
    trust_ = common_->trust.apply(easy, ca_file);
    if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, ca_file.c_str());
    set_method_and_body(easy);
    set_headers(easy);
    if (client_.cookie_jar) client_.cookie_jar->attach(easy);

    bool target_resolved_here = true;
    if (auto r = set_proxy(easy, deadline, target_resolved_here); !r) return r;
    if (target_resolved_here) {
      if (is_ip_literal(url_)) {
        literal_lookup_allowed_ = true;
      } else if (client_.resolver) {
        if (auto r = seed({bare_host(url_), port_of(url_)}, deadline); !r) return r;
      }
    }
    if (client_.resolver) {
      curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &Exchange::guard_lookup);
      curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, this);
      curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve_list_.get());
    }
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        return tl::unexpected(network_error(
            fmt::format("error sending request for url ({}): connection timed out", url_.href())));
      }
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left));
    }
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
      return tl::unexpected(network_error(fmt::format("error sending request for url ({})", url_.href())));
    }
    return {};
  }

  Drive drive(bool until_head) {
    for (;;) {
      if (abandoned_) return Drive::kAbandoned;
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi_.get(), &running);
      if (mc != CURLM_OK) {
        transfer_done_ = true;
        transfer_result_ = CURLE_FAILED_INIT;
        return Drive::kDone;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) {
          transfer_done_ = true;
          transfer_result_ = msg->data.result;
        }
      }
      if (until_head && head_complete_) return Drive::kHead;
      if (transfer_done_) return Drive::kDone;
      curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
  }

  const std::string* header_value(std::string_view name) const {
    for (const auto& [n, v] : head_lines_.fields()) {
      if (n == name) return &v;
    }
    return nullptr;
  }

  // Nothing when the response is not a redirect to follow; else the next URL or the reason
  // the redirect cannot be followed.
  std::optional<quolm::Result<Url>> redirect_target() const {
    if (!is_redirect(status_) || client_.redirects.limit == 0) return std::nullopt;
    const std::string* location = header_value("location");
    if (!location) return std::nullopt;
    auto next = Url::parse(*location, &url_);
    if (!next) return quolm::Result<Url>(tl::unexpected(redirect_error(url_error_text(next.error()))));
    if (next->scheme() != "http" && next->scheme() != "https") {
      return quolm::Result<Url>(tl::unexpected(redirect_error(fmt::format("scheme {} not supported", next->scheme()))));
    }
    if (!client_.redirects.allowed || !client_.redirects.allowed(*next)) {
      return quolm::Result<Url>(
          tl::unexpected(redirect_error(fmt::format("url not allowed on the configured scope: {}", next->href()))));
    }
    return quolm::Result<Url>(std::move(*next));
  }

  // Moves the request to `next` as a browser would: 303 (and 301/302 after POST) become a
  // GET without body; credentials stay with their origin.
  void follow(Url next) {
    const bool to_get = (status_ == 303 && method_ != "GET" && method_ != "HEAD") ||
                        ((status_ == 301 || status_ == 302) && method_ == "POST");
    HeaderList kept;
    const bool same_origin = next.origin() == url_.origin() && url_.origin() != "null";
    for (const auto& [name, value] : headers_.entries()) {
      if (to_get && (name == "content-type" || name == "content-length" || name == "content-encoding" ||
                     name == "content-language" || name == "content-location")) {
        continue;
      }
      if (!same_origin && name == "authorization") continue;
      kept.append(name, value);
    }
    if (to_get) {
      method_ = "GET";
      body_.reset();
    }
    headers_ = std::move(kept);
    if (!next.fragment() && url_.fragment()) {
      // A Location without a fragment keeps the request's.
      auto with_fragment = Url::parse(next.href() + "#" + *url_.fragment());
      if (with_fragment) next = std::move(*with_fragment);
    }
    url_ = std::move(next);
  }

  std::string method_;
  Url url_;
  HeaderList headers_;
  std::optional<Bytes> body_;
  ClientBuilder client_;
  std::shared_ptr<EngineCommon> common_;

  std::mutex wake_mutex_;  // guards the handles' presence against abandon() from other threads
  std::stop_source stop_;
  MultiHandle multi_;
  EasyHandle easy_;
  TrustRef trust_;  // what easy_'s TLS set-up takes its trust from
  HeaderSlist header_list_;
  HeaderSlist resolve_list_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  std::atomic<bool> abandoned_{false};
  bool head_delivered_ = false;  // guarded by wake_mutex_
  bool literal_lookup_allowed_ = false;
  Phase phase_ = Phase::kHead;
  bool head_complete_ = false;
  bool transfer_done_ = false;
  CURLcode transfer_result_ = CURLE_OK;
  std::uint16_t status_ = 0;
  ResponseHeadLines head_lines_;  // the current response's header lines in arrival order
  Bytes received_;
  std::optional<framework::Base64Text> encoded_;  // instead of received_, when the body is read as text
};

// Abandons the exchange if it is still alive.
std::function<void()> stop_of(const std::shared_ptr<Exchange>& exchange) {
  return [watch = std::weak_ptr<Exchange>(exchange)] {
    if (auto alive = watch.lock()) alive->abandon();
  };
}

class CurlResponse final : public Response {
 public:
  CurlResponse(std::shared_ptr<Exchange> exchange, std::shared_ptr<WorkerSet> workers)
      : exchange_(std::move(exchange)), workers_(std::move(workers)) {}
  ~CurlResponse() override {
    if (exchange_) exchange_->abandon();
  }

  void read_body(BodyCallback done) override {
    read([](Exchange& exchange) { return exchange.run_body(); }, std::move(done));
  }

  void read_body_base64_json(JsonCallback done) override {
    read([](Exchange& exchange) { return exchange.run_body_base64_json(); }, std::move(done));
  }

 private:
  // Reads the body on a worker with `run`, one of the exchange's body readers.
  template <typename Run, typename Done>
  void read(Run run, Done done) {
    auto exchange = exchange_;
    std::function<void()> job = [exchange, run, done]() {
      auto body = run(*exchange);
      if (body) done(std::move(*body));
      else done(tl::unexpected(network_error("error reading response body: abandoned")));
    };
    if (!workers_->launch(stop_of(exchange), std::move(job))) {
      done(tl::unexpected(network_error("error reading response body: the HTTP client is shut down")));
    }
  }

  std::shared_ptr<Exchange> exchange_;
  std::shared_ptr<WorkerSet> workers_;
};

class CurlOperation final : public Operation {
 public:
  CurlOperation(NetworkRequest request, std::shared_ptr<EngineCommon> common, std::shared_ptr<WorkerSet> workers)
      : exchange_(std::make_shared<Exchange>(std::move(request), std::move(common))), workers_(std::move(workers)) {}
  // A send still waiting for its head is abandoned; a delivered response is not touched.
  ~CurlOperation() override {
    if (auto running = exchange_watch_.lock()) running->abandon_unanswered();
  }

  void start(ResponseCallback done) override {
    auto exchange = std::move(exchange_);  // spent: the worker and then the response own it
    exchange_watch_ = exchange;
    std::function<void()> job = [exchange, done, workers = workers_]() {
      auto head = exchange->run_to_head();
      if (!head) {
        // Abandoned: a cancelled send has settled and ignores this; a send cut short by
        // shutdown learns that it will get no response.
        done(tl::unexpected(network_error("error sending request: abandoned")));
        return;
      }
      if (!*head) {
        done(tl::unexpected(head->error()));
        return;
      }
      auto response = std::make_unique<CurlResponse>(exchange, workers);
      response->status = (*head)->status;
      response->headers = std::move((*head)->headers);
      response->url = std::move((*head)->url);
      done(std::unique_ptr<Response>(std::move(response)));
    };
    if (!workers_->launch(stop_of(exchange), std::move(job))) {
      done(tl::unexpected(network_error("error sending request: the HTTP client is shut down")));
    }
  }

 private:
  std::shared_ptr<Exchange> exchange_;
  std::weak_ptr<Exchange> exchange_watch_;  // to abandon a running exchange without owning it
  std::shared_ptr<WorkerSet> workers_;
};

}  // namespace

CurlEngine::CurlEngine(CurlEngineSettings settings)
    : common_(std::make_shared<EngineCommon>(std::move(settings))),
      workers_(std::make_shared<WorkerSet>()) {}

CurlEngine::~CurlEngine() { shutdown(); }

std::unique_ptr<Operation> CurlEngine::make_operation(NetworkRequest request) const {
  return std::make_unique<CurlOperation>(std::move(request), common_, workers_);
}

void CurlEngine::shutdown() { workers_->shutdown(); }

Engine CurlEngine::engine() const {
  return [common = common_, workers = workers_](NetworkRequest request) -> std::unique_ptr<Operation> {
    return std::make_unique<CurlOperation>(std::move(request), common, workers);
  };
}

}  // namespace quolm::http
