/*
 * Builds an application around a main loop that the test drives itself, and records what the
 * application emits. A command is started on the test's thread, its answer lands in a shared slot,
 * and the loop runs until that slot is filled. Events come in through the sink, possibly from
 * other threads, so one mutex guards the list and the refusal text.
 */
#include "tests/ipc/wireguard_ipc/support/command_harness.hpp"

#include <ostream>

namespace quolm::testing {

std::ostream& operator<<(std::ostream& out, const EventRecord& record) {
  return out << record.event << " " << record.payload;
}

CommandHarness::CommandHarness(const std::function<void(framework::AppBuilder&)>& configure) {
  framework::AppBuilder builder;
  builder.runtime_threads(4, 4);
  if (configure) configure(builder);
  auto built = builder.build(main_);
  if (!built) throw std::runtime_error(built.error().message);
  app_ = std::move(*built);
  app_->set_event_sink([this](std::string_view event, const std::string& payload) -> Result<void> {
    std::lock_guard lock(events_mutex_);
    // A refused event returns before it is recorded, so it neither shows up in events() nor wakes
    // a waiter.
    if (refusal_) return fail(*refusal_);
    events_.push_back({std::string(event), payload});
    events_cv_.notify_all();
    return {};
  });
}

CommandHarness::~CommandHarness() {
  app_.reset();  // joins the runtime's threads before the log capture goes
}

void CommandHarness::start(const std::string& name, nlohmann::json args, const Command& command,
                           std::shared_ptr<std::optional<framework::InvokeResponse>> answer) {
  auto invoke = app_->make_invoke(name, std::move(args), framework::Caller{view_, true, true},
                                  [answer](framework::InvokeResponse r) { *answer = std::move(r); });
  invoke.app = app_.get();
  command(std::move(invoke));
}

framework::InvokeResponse CommandHarness::call(const std::string& name, nlohmann::json args, const Command& command) {
  auto answer = std::make_shared<std::optional<framework::InvokeResponse>>();
  start(name, std::move(args), command, answer);
  run_until([&] { return answer->has_value(); });
  return **answer;
}

void CommandHarness::run_until(const std::function<bool()>& done) {
  // Work already queued runs first; if that satisfies the condition, the loop is not entered at
  // all.
  main_->run_pending();
  if (!done()) main_->run(done);
}

std::vector<EventRecord> CommandHarness::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

void CommandHarness::clear_events() {
  std::lock_guard lock(events_mutex_);
  events_.clear();
}

bool CommandHarness::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(events_mutex_);
  // Events recorded before the call count too. The result is false if the timeout passes with
  // fewer than asked for.
  return events_cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

void CommandHarness::refuse_events(std::optional<std::string> text) {
  std::lock_guard lock(events_mutex_);
  refusal_ = std::move(text);
}

}  // namespace quolm::testing
