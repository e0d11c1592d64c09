#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/executor.hpp"
#include "framework/resources.hpp"

namespace quolm::framework {

// The most text one invoke message may carry; a longer one is refused before it is read. A
// 16 MiB request body, which the page sends as an array of numbers (up to four characters a
// byte), fits with room to spare; the values inside are bounded by json::kMaxArgumentValues.
inline constexpr std::size_t kMaxInvokeMessageBytes = 80u * 1024 * 1024;

// The refusal of a message over one of those bounds, one line: "invoke message too large: "
// and `why`.
std::string invoke_too_large(std::string_view why);

// An invoke's arguments: a JSON value (normally an object of arguments by key) or raw bytes.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The answer to one invoke: a JSON text that resolves or rejects the page's promise.
struct InvokeResponse {
  bool ok = true;
  std::string json;
};

// Where a web view's answers go; called on the main thread.
using ResponseSink = std::function<void(InvokeResponse)>;

// A web view as the core sees it: its labels, the page it shows, its resource table.
// The host keeps `url` current. Thread: any.
class Webview {
 public:
  Webview(std::string window_label, std::string label) : window_label_(std::move(window_label)), label_(std::move(label)) {}

  const std::string& window_label() const { return window_label_; }
  const std::string& label() const { return label_; }
  std::string url() const;
  void set_url(std::string url);
  ResourceTable& resources() { return resources_; }

 private:
  std::string window_label_;
  std::string label_;
  mutable std::mutex mutex_;
  std::string url_;
  ResourceTable resources_;
};

// Answers one invoke exactly once, from any thread; the answer is delivered on the main thread,
// in the order of answering: within the answering call when that is on the main thread and the
// executor allows it (see MainExecutor::run_or_post), else through the main loop. Move-only.
// One destroyed without answering rejects with an internal error and logs it.
class Resolver {
 public:
  Resolver(std::shared_ptr<MainExecutor> main, ResponseSink sink, std::string command);
  Resolver(Resolver&&) noexcept = default;
  Resolver& operator=(Resolver&&) noexcept = default;
  ~Resolver();

  // Each returns false when the invoke was already answered. Thread: any.
  bool resolve(const nlohmann::json& value);
  bool resolve_json(std::string json_text);
  bool reject(const nlohmann::json& value);
  bool reject_text(std::string_view text) { return reject(nlohmann::json(std::string(text))); }

  bool answered() const;
  const std::string& command() const;

 private:
  struct Shared;
  bool answer(InvokeResponse response);
  std::shared_ptr<Shared> shared_;
};

// The caller's identity comes from the web view the message arrived on, never from the payload.
struct Caller {
  std::shared_ptr<Webview> webview;
  bool top_frame = true;     // the message came from the top-level document
  bool local_origin = true;  // the document is the application's own content
};

class App;

struct Invoke {
  std::string command;
  InvokeBody body;
  Caller caller;
  Resolver resolver;
  App* app = nullptr;  // set by the router
};

}  // namespace quolm::framework
