// A headless application for running tunnel commands and watchers in tests: a main loop of our
// own, every event recorded (and, on request, refused), every log record captured at trace level.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/log.hpp"
#include "tests/support/log_capture.hpp"

namespace quolm::testing {

struct EventRecord {
  std::string event;
  std::string payload;  // JSON text
  bool operator==(const EventRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EventRecord& record);

using Command = std::function<void(framework::Invoke)>;

class CommandHarness {
 public:
  // `configure` may manage state on the builder before the application is built.
  explicit CommandHarness(const std::function<void(framework::AppBuilder&)>& configure = {});
  ~CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  framework::App& app() { return *app_; }

  // Invokes `command` as the dispatcher would (on this, the main thread) and runs the main loop
  // until the answer arrives.
  framework::InvokeResponse call(const std::string& name, nlohmann::json args, const Command& command);
  // Starts the invoke without waiting; `answer` fills in when the loop delivers it.
  void start(const std::string& name, nlohmann::json args, const Command& command,
             std::shared_ptr<std::optional<framework::InvokeResponse>> answer);
  // Runs the main loop until `done` holds.
  void run_until(const std::function<bool()>& done);

  // Every event sent so far (to the web views), in order. Thread: any.
  std::vector<EventRecord> events() const;
  void clear_events();
  // Blocks until at least `count` events were sent or `timeout` passed.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout);
  // From now on every emission fails with `text` (nullopt: deliver again).
  void refuse_events(std::optional<std::string> text);

  std::vector<LogRecord> logs() const { return logs_.records(); }
  // The messages logged under `target`, in order.
  std::vector<std::string> messages(std::string_view target) const { return logs_.messages(target); }
  void clear_logs() { logs_.clear(); }

 private:
  LogCapture logs_{log::Level::kTrace};  // outlives the application: its threads may still log
  std::shared_ptr<framework::LoopExecutor> main_ = std::make_shared<framework::LoopExecutor>();
  std::shared_ptr<framework::Webview> view_ = std::make_shared<framework::Webview>("main", "main");
  std::unique_ptr<framework::App> app_;

  mutable std::mutex events_mutex_;
  std::condition_variable events_cv_;
  std::vector<EventRecord> events_;
  std::optional<std::string> refusal_;
};

}  // namespace quolm::testing
