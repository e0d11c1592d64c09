/*
 * Carries the answer of one invoke back to its page, and guards a web view's url with a mutex.
 * Resolving and rejecting both end in answer(), where an atomic flag lets the first caller
 * through, and the response then reaches the sink by way of the main executor. A Resolver
 * destroyed unanswered sends a rejection itself.
 */
#include "framework/invoke.hpp"

#include "framework/log.hpp"

namespace quolm::framework {

namespace {
constexpr std::string_view kTarget = "quolm_framework::ipc";
}

std::string invoke_too_large(std::string_view why) { return "invoke message too large: " + std::string(why); }

std::string Webview::url() const {
  // The copy is made under the lock, so a later set_url cannot change the caller's string.
  std::lock_guard lock(mutex_);
  return url_;
}

void Webview::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

struct Resolver::Shared {
  std::shared_ptr<MainExecutor> main;
  ResponseSink sink;
  std::string command;
  std::atomic<bool> answered{false};
};

Resolver::Resolver(std::shared_ptr<MainExecutor> main, ResponseSink sink, std::string command)
    : shared_(std::make_shared<Shared>()) {
  shared_->main = std::move(main);
  shared_->sink = std::move(sink);
  shared_->command = std::move(command);
}

Resolver::~Resolver() {
  // A moved-from Resolver has a null shared_ and owes no answer.
  if (!shared_ || shared_->answered.load()) return;
  QUOLM_ERROR(kTarget, "invoke of `{}` dropped without an answer", shared_->command);
  reject_text(fmt::format("internal error: command `{}` ended without an answer", shared_->command));
}

bool Resolver::answer(InvokeResponse response) {
  // exchange sets the flag and reads its old value in one step, so of two racing threads one gets
  // false.
  if (!shared_ || shared_->answered.exchange(true)) return false;
  // Answered on the main thread with nothing queued before it, the answer goes out at once:
  // no turn of the main loop between the command and the page.
  auto& main = *shared_->main;
  // The closure shares ownership of the state, since it may run after the Resolver is gone.
  main.run_or_post([shared = shared_, response = std::move(response)]() mutable {
    if (shared->sink) shared->sink(std::move(response));
  });
  return true;
}

bool Resolver::resolve(const nlohmann::json& value) {
  // Invalid UTF-8 in a string becomes U+FFFD; the default handler would throw.
  return answer({true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

// The text is not parsed here, so it must already be valid JSON.
bool Resolver::resolve_json(std::string json_text) { return answer({true, std::move(json_text)}); }

bool Resolver::reject(const nlohmann::json& value) {
  return answer({false, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

bool Resolver::answered() const { return shared_ && shared_->answered.load(); }

const std::string& Resolver::command() const { return shared_->command; }

}  // namespace quolm::framework
