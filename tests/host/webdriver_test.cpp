/*
 * Starts a WebDriver server as a child process, has it launch the demo binary, and checks what the
 * page reports over plain HTTP: its title, an allowed command, a command refused by the ACL, and
 * its user agent. Driver turns each call into one curl transfer and one JSON value, keeping no
 * connection in between. The status poll has to succeed before a session is requested, and the
 * session id from that answer is part of the later paths.
 */
#include <curl/curl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/eventually.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/loopback_ports.hpp"

namespace {

// WebKitWebDriver (from PATH) on a loopback port for the life of the object.
class Driver {
 public:
  explicit Driver(int port) : port_(port) {
    quolm::testing::Launch launch;
    launch.argv = {"WebKitWebDriver", "--port=" + std::to_string(port)};
    launch.ready_line = false;  // it prints none: wait_ready() asks its status instead
    EXPECT_NO_THROW(process_.start(launch));
  }

  // One request; the parsed JSON answer (null when the driver gave none).
  nlohmann::json request(const char* method, const std::string& path, const nlohmann::json* body = nullptr) {
    CURL* curl = curl_easy_init();
    std::string reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    const std::string text = body ? body->dump() : std::string();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    // An empty proxy string makes curl ignore proxy variables in the environment, so the loopback
    // port is reached directly.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying, so text must live until the transfer has ended.
    if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // The unary plus turns the lambda into a plain function pointer, as a variadic call needs.
    // curl passes an item size of 1, so n is the byte count, and returning another number would
    // abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
      static_cast<std::string*>(out)->append(data, n);
      return n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A failed transfer gives null and unparsable text gives a discarded value; is_object() is
    // false for both.
    if (rc != CURLE_OK) return nullptr;
    return nlohmann::json::parse(reply, nullptr, false);
  }

  // The driver listens a moment after it starts: ask its status until it answers (with a deadline).
  bool wait_ready() {
    return quolm::testing::eventually([&] { return request("GET", "/status").is_object(); }, std::chrono::seconds(20),
                                      std::chrono::milliseconds(20));
  }

 private:
  int port_;
  quolm::testing::FixtureProcess process_;
};

TEST(Automation, WebDriverDrivesTheHostInAutomationMode) {
  Driver driver(quolm::testing::free_loopback_port());
  ASSERT_TRUE(driver.wait_ready());
  const nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", QUOLM_DEMO_BINARY}, {"args", {"--automation", "--hidden"}}}}}}}}};
  auto session = driver.request("POST", "/session", &capabilities);
  ASSERT_TRUE(session.is_object()) << session;
  // An error answer also has a value object, but without a sessionId, so the default yields an
  // empty id.
  const std::string id = session["value"].value("sessionId", "");
  ASSERT_FALSE(id.empty()) << session;

  auto title = driver.request("GET", "/session/" + id + "/title");
  EXPECT_EQ(title["value"], "Fixture");
  // The driver appends its callback to args, so with none given it is the sole argument. Wrapping
  // a rejection in an object keeps it distinct from a plain version string.
  const nlohmann::json invoke = {
      {"script",
       "const done = arguments[arguments.length - 1];"
       "window.__QUOLM__.invoke('plugin:app|version').then(done, (e) => done({ rejected: e }));"},
      {"args", nlohmann::json::array()}};
  auto version = driver.request("POST", "/session/" + id + "/execute/async", &invoke);
  EXPECT_EQ(version["value"], "3.2.0") << version;
  const nlohmann::json refused = {
      {"script",
       "const done = arguments[arguments.length - 1];"
       "window.__QUOLM__.invoke('plugin:window|close').then(done, (e) => done({ rejected: e }));"},
      {"args", nlohmann::json::array()}};
  auto acl = driver.request("POST", "/session/" + id + "/execute/async", &refused);
  EXPECT_EQ(acl["value"], (nlohmann::json{{"rejected", "Command plugin:window|close not allowed by ACL"}}));
  const nlohmann::json agent = {{"script", "return navigator.userAgent;"}, {"args", nlohmann::json::array()}};
  EXPECT_EQ(driver.request("POST", "/session/" + id + "/execute/sync", &agent)["value"], "QuolmVPN-Windows-3.2.0");
  auto closed = driver.request("DELETE", "/session/" + id);
  EXPECT_TRUE(closed.is_object());
}

}  // namespace
