#include "command_harness.hpp"

#include <ostream>

namespace quolm::testing {

std::ostream& operator<<(std::ostream& out, const LogRecord& record) {
  return out << "[" << log::level_name(record.level) << "][" << record.target << "] " << record.message;
}

std::ostream& operator<<(std::ostream& out, const EventRecord& record) {
  return out << record.event << " " << record.payload;
}

void CaptureSink::write(log::Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(mutex_);
  records_.push_back({level, std::string(target), std::string(message)});
}

std::vector<LogRecord> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

CommandHarness::CommandHarness(const std::function<void(framework::AppBuilder&)>& configure) {
  log::set_sink(sink_, log::Level::kTrace);
  framework::AppBuilder builder;
  builder.runtime_threads(4, 4);
  if (configure) configure(builder);
  auto built = builder.build(main_);
  if (!built) throw std::runtime_error(built.error().message);
  app_ = std::move(*built);
  app_->set_event_sink([this](std::string_view event, const std::string& payload) -> Result<void> {
    std::lock_guard lock(events_mutex_);
    if (refusal_) return fail(*refusal_);
    events_.push_back({std::string(event), payload});
    events_cv_.notify_all();
    return {};
  });
}

CommandHarness::~CommandHarness() {
  app_.reset();  // joins the runtime's threads before the sink goes
  log::reset_sink();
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
  return events_cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

void CommandHarness::refuse_events(std::optional<std::string> text) {
  std::lock_guard lock(events_mutex_);
  refusal_ = std::move(text);
}

std::vector<std::string> CommandHarness::messages(std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& record : sink_->records()) {
    if (record.target == target) out.push_back(record.message);
  }
  return out;
}

}  // namespace quolm::testing
