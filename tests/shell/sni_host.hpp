#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fixture_process.hpp"

// The fake notification area (quolm-fake-sni-watcher, path in QUOLM_FAKE_SNI_WATCHER) for the
// life of the object, spoken to over pipes. It needs a session bus (run-gui gives one).
namespace quolm::testing {

// The fake notification area: commands go to its standard input, answers come back as lines.
class SniHost {
 public:
  explicit SniHost(std::vector<std::string> extra_args = {}) {
    std::vector<std::string> argv{QUOLM_FAKE_SNI_WATCHER};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    process_.start(argv);
  }

  // Sends one command and returns its answer line. Thread: not the main loop's (it answers the calls).
  std::string command(const std::string& line) {
    try {
      process_.say(line);
    } catch (const std::exception&) {
      return "ERROR write";
    }
    return process_.next_line();
  }
  // The next line that starts with `prefix` (lines before it are skipped); "" at the deadline.
  std::string line_starting(std::string_view prefix, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return process_.line_starting(prefix, limit);
  }

 private:
  FixtureProcess process_;
};

}  // namespace quolm::testing
