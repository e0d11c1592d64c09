#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "custom-plugins/http/client.hpp"
#include "custom-plugins/http/cookie_jar.hpp"
#include "custom-plugins/http/curl_engine.hpp"
#include "custom-plugins/http/prepare.hpp"
#include "framework/json/node.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/temp_dir.hpp"

// Shared pieces of the tests that put the bridge on the wire.
namespace quolm::http::testing {

inline std::string fixture_script(const char* name) {
  return std::string(QUOLM_HTTP_FIXTURES) + "/" + name;
}

// The JSON lines a fixture logged, in order.
inline std::vector<nlohmann::json> read_log(const std::filesystem::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

// Answers from a fixed table and remembers every name it was asked.
class TableResolver final : public NameResolver {
 public:
  explicit TableResolver(std::map<std::string, std::vector<std::string>> table) : table_(std::move(table)) {}
  quolm::Result<std::vector<std::string>> resolve(std::string_view host, Deadline, std::stop_token) override {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(host);
    auto it = table_.find(std::string(host));
    if (it == table_.end()) return quolm::fail(fmt::format("no record found for {}", host));
    return it->second;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::map<std::string, std::vector<std::string>> table_;
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
};

// The scripted provider with its own CA, serving the given names.
class Provider {
 public:
  Provider(const nlohmann::json& routes, const std::string& names = "api.quolm.test,other.quolm.test",
           bool tls = true) {
    const auto script = dir_.path() / "script.json";
    std::ofstream(script) << nlohmann::json{{"routes", routes}}.dump();
    std::vector<std::string> argv = {QUOLM_FIXTURE_PYTHON, fixture_script("https_provider/provider.py"), "--script", script.string(),
                                     "--log", log_path().string()};
    if (tls) {
      argv.insert(argv.end(), {"--tls-dir", (dir_.path() / "tls").string(), "--names", names});
    }
    process_.start(argv);
  }
  std::uint16_t port() const { return process_.port(); }
  std::filesystem::path ca_file() const { return dir_.path() / "tls" / "ca.pem"; }
  std::filesystem::path log_path() const { return dir_.path() / "log.jsonl"; }
  std::vector<nlohmann::json> requests() const { return read_log(log_path()); }
  void release(const std::string& key) { process_.say("release " + key); }

 private:
  quolm::testing::TempDir dir_;
  quolm::testing::FixtureProcess process_;
};

// The forward proxy, optionally asking for Basic credentials.
class ForwardProxy {
 public:
  explicit ForwardProxy(std::optional<std::string> auth = std::nullopt) {
    std::vector<std::string> argv = {QUOLM_FIXTURE_PYTHON, fixture_script("forward_proxy/proxy.py"), "--log",
                                     log_path().string()};
    if (auth) argv.insert(argv.end(), {"--auth", *auth});
    process_.start(argv);
  }
  std::uint16_t port() const { return process_.port(); }
  std::filesystem::path log_path() const { return dir_.path() / "log.jsonl"; }
  std::vector<nlohmann::json> requests() const { return read_log(log_path()); }

 private:
  quolm::testing::TempDir dir_;
  quolm::testing::FixtureProcess process_;
};

// Threads of this process. The thread sanitizer starts one of its own with the first thread a
// process creates: a thread started and joined at the first count puts it among those counted.
inline std::size_t thread_count() {
  static const bool primed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)primed;
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

inline void trust(const Provider& provider) { setenv("QUOLM_TEST_CA_FILE", provider.ca_file().c_str(), 1); }

// The raw request head's header lines with the given lower-case name.
inline std::vector<std::string> wire_headers(const nlohmann::json& logged, std::string_view lower_name) {
  std::vector<std::string> out;
  const std::string head = logged["head"].get<std::string>();
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    const auto end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == lower_name) out.push_back(line.substr(colon + 1 + (line[colon + 1] == ' ' ? 1 : 0)));
    }
    start = end;
  }
  return out;
}

inline std::string request_line(const nlohmann::json& logged) {
  const std::string head = logged["head"].get<std::string>();
  return head.substr(0, head.find("\r\n"));
}

inline ClientConfig config_from(std::string_view json) {
  auto node = json::parse(json);
  EXPECT_TRUE(node) << json;
  auto config = json::read_value<ClientConfig>(*node, json::Mode::kArgument);
  EXPECT_TRUE(config) << (config ? "" : config.error().message);
  return std::move(*config);
}

}  // namespace quolm::http::testing
