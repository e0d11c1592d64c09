// What one invoke message costs the main thread before any command runs: the host's read of
// its text (parse into values, byte arrays packed) and, for a command that reads numbers, the
// unpacking of byte arrays. Each case runs in a child process of its own, forked after the text
// is made, so its figure is its own: the peak resident memory above the child's start
// (VmHWM after clear_refs) and the time of the read. Rounds alternate the cases.
//
// Cases, N = 2 Mi elements:
//   bytes        N numbers 0-255: packed, as a request body travels (the baseline)
//   mixed        N numbers and one text at the end: refused at the value bound
//   mixed-plain  the same text through the plain reader, which has no bound (what one such
//                message cost before the bound, about linear in N)
//   bytes-log    N bytes to a command that reads numbers: refused before unpacking
//   mixed-50M    50 M numbers and one text: refused by its size before it is read
//
// Prints per case: "name: peak MB median (min-max), ms median (min-max), answer".
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "framework/host/gtk/invoke_message.hpp"
#include "framework/json/node.hpp"

namespace {

using namespace quolm;

constexpr std::size_t kElements = 2u << 20;
constexpr int kRounds = 5;

std::string message_with_array(std::string_view command, std::size_t n, std::string_view last) {
  std::string text = R"({"c":")" + std::string(command) + R"(","t":"bench","a":{"data":[)";
  text.reserve(text.size() + 4 * n + 8);
  for (std::size_t i = 1; i < n; ++i) text += "255,";
  text += last;
  return text + "]}}";
}

// kB of a /proc/self/status field.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string_view(field).size()));
  }
  return -1;
}

struct Sample {
  double peak_mb;
  double ms;
  bool refused;
};

// Runs `read` in a child; the child reports through a pipe.
Sample measure(const std::function<bool()>& read) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM := VmRSS
    const long start = status_kb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    const bool refused = !read();
    const auto t1 = std::chrono::steady_clock::now();
    const Sample s{static_cast<double>(status_kb("VmHWM:") - start) / 1024.0,
                   std::chrono::duration<double, std::milli>(t1 - t0).count(), refused};
    if (::write(fds[1], &s, sizeof s) != sizeof s) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  Sample s{};
  const bool got = ::read(fds[0], &s, sizeof s) == sizeof s;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!got) std::abort();
  return s;
}

bool read_invoke_message_ok(const std::string& text) { return host::read_invoke_message(text, "bench").has_value(); }

std::string spread(std::vector<double> v, const char* format) {
  std::sort(v.begin(), v.end());
  return fmt::format(fmt::runtime(format), v[v.size() / 2], v.front(), v.back());
}

}  // namespace

int main() {
  const std::string bytes = message_with_array("plugin:http|fetch", kElements, "255");
  const std::string mixed = message_with_array("log", kElements, "\"x\"");
  const std::string bytes_log = message_with_array("log", kElements, "255");
  const std::string huge = message_with_array("log", 50'000'000, "\"x\"");

  const std::vector<std::pair<std::string, std::function<bool()>>> cases = {
      {"bytes", [&] { return read_invoke_message_ok(bytes); }},
      {"mixed", [&] { return read_invoke_message_ok(mixed); }},
      {"mixed-plain", [&] { return json::parse(std::string_view(mixed)).has_value(); }},
      {"bytes-log",
       [&] {
         auto message = host::read_invoke_message(bytes_log, "bench");
         return message && json::unpack_bytes(std::get<nlohmann::json>(message->body));
       }},
      {"mixed-50M", [&] { return read_invoke_message_ok(huge); }},
  };
  std::map<std::string, std::vector<Sample>> samples;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& [name, read] : cases) samples[name].push_back(measure(read));
  }
  std::printf("%s\n", fmt::format("N = {} elements, {} rounds, alternating", kElements, kRounds).c_str());
  for (const auto& [name, read] : cases) {
    std::vector<double> mb, ms;
    for (const auto& s : samples[name]) {
      mb.push_back(s.peak_mb);
      ms.push_back(s.ms);
    }
    std::printf("%s\n",
                fmt::format("{}: peak {} MB, {} ms, {}", name, spread(mb, "{:.1f} ({:.1f}-{:.1f})"),
                            spread(ms, "{:.0f} ({:.0f}-{:.0f})"), samples[name].front().refused ? "refused" : "read")
                    .c_str());
  }
  return 0;
}
