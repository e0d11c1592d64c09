/*
 * Answers the page's questions about the application's identity from strings fixed at
 * construction, and passes its theme choice on to the host. An unknown command returns false with
 * the call unanswered.
 */
#include "framework/plugins/app_plugin.hpp"

#include "framework/args.hpp"

namespace quolm::plugins {

bool AppPlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope&) {
  // The comma operator sends the answer first and then makes true the returned value.
  if (command == "name") return invoke.resolver.resolve(identity_.name), true;
  if (command == "version") return invoke.resolver.resolve(identity_.version), true;
  if (command == "identifier") return invoke.resolver.resolve(identity_.identifier), true;
  if (command != "set_app_theme") return false;

  auto theme = framework::read_optional_arg<std::string>(invoke.body, command, "theme");
  if (!theme) {
    invoke.resolver.reject_text(theme.error().message);
    return true;
  }
  // Two layers: the outer one, tested above, tells whether the argument could be read, the inner
  // one whether a theme was given at all.
  if (!*theme) {
    host_.set_app_theme(std::nullopt);
  } else if (**theme == "light") {
    host_.set_app_theme(Theme::kLight);
  } else if (**theme == "dark") {
    host_.set_app_theme(Theme::kDark);
  } else {
    // Another word, such as "blue", is rejected before the host is called, so the current theme
    // stays.
    invoke.resolver.reject_text(
        framework::invalid_args("theme", command,
                                fmt::format("unknown variant `{}`, expected `light` or `dark`", **theme))
            .value()
            .message);
    return true;
  }
  invoke.resolver.resolve(nullptr);
  return true;
}

}  // namespace quolm::plugins
