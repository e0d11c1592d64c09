/*
 * Takes log records from the page into the application's log. The sink and level kept since
 * construction are installed process-wide by initialize; handle then writes through log::write and
 * does not touch the sink itself. Arguments are checked one after another, and the first bad one
 * ends the call with its own message.
 */
#include "framework/log_plugin.hpp"

#include "framework/args.hpp"

namespace quolm::framework {

LogPlugin::LogPlugin(std::shared_ptr<log::Sink> sink, log::Level max_level)
    : sink_(std::move(sink)), max_level_(max_level) {}

Result<void> LogPlugin::initialize(App&) {
  log::set_sink(sink_, max_level_);
  return {};
}

bool LogPlugin::handle(std::string_view command, Invoke& invoke, const CommandScope&) {
  // False leaves the call unanswered for someone else; every path below answers the resolver
  // exactly once and returns true.
  if (command != "log") return false;
  constexpr std::string_view kCommand = "log";
  auto level = read_arg<std::uint8_t>(invoke.body, kCommand, "level");
  if (!level) {
    invoke.resolver.reject_text(level.error().message);
    return true;
  }
  // Has to come before the subtraction below: 1 to 5 map onto 5 to 1, while 0 would become 6 and 9
  // would become -3.
  if (*level < 1 || *level > 5) {
    invoke.resolver.reject_text(
        invalid_args("level", kCommand, fmt::format("invalid value: integer `{}`, expected a log level from 1 to 5", *level))
            .value()
            .message);
    return true;
  }
  auto message = read_arg<std::string>(invoke.body, kCommand, "message");
  if (!message) {
    invoke.resolver.reject_text(message.error().message);
    return true;
  }
  auto location = read_optional_arg<std::string>(invoke.body, kCommand, "location");
  if (!location) {
    invoke.resolver.reject_text(location.error().message);
    return true;
  }
  // The page numbers levels from trace (1) up to error (5).
  const auto as_level = static_cast<log::Level>(6 - *level);
  const std::string target = *location ? "webview:" + **location : "webview";
  log::write(as_level, target, *message);
  invoke.resolver.resolve(nullptr);
  return true;
}

}  // namespace quolm::framework
