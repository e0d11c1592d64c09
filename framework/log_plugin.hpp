#pragma once

#include <memory>

#include "framework/app.hpp"
#include "framework/log.hpp"

namespace quolm::framework {

// The "log" plugin: installs the application log (one file, a level) while the application is
// built, and takes the interface's records through its command "log":
//   {"level": 1..5 (trace, debug, info, warn, error), "message": text, "location": text?}
class LogPlugin final : public Plugin {
 public:
  LogPlugin(std::shared_ptr<log::Sink> sink, log::Level max_level);
  std::string_view name() const override { return "log"; }
  Result<void> initialize(App& app) override;
  bool handle(std::string_view command, Invoke& invoke, const CommandScope& scope) override;

 private:
  std::shared_ptr<log::Sink> sink_;
  log::Level max_level_;
};

}  // namespace quolm::framework
