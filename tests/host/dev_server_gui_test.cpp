#include <gtest/gtest.h>

#include <string>

#include "tests/host/gui_harness.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/loopback_ports.hpp"

namespace quolm::host {
namespace {

using testing::run_scenario;
using testing::ScenarioRun;

// A development server as the window meets it: plain HTTP on loopback, in a process of its own,
// serving a page whose module script comes from the same server and reports through the bridge.
// It prints each request's path.
constexpr const char* kPageServer = R"py(
import http.server, sys
PAGES = {
    "/main.js": ("text/javascript", b"const q = window.__QUOLM__;\n"
                 b"q.invoke('echo', 'from the server').then((echo) =>\n"
                 b"  q.invoke('done', { result: { origin: location.origin, echo } }));\n"),
}
PAGE = ("text/html", b'<!doctype html><html><head><script type="module" src="/main.js"></script></head>'
        b"<body>development</body></html>")
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET " + self.path.split("?")[0], flush=True)
        kind, body = PAGES.get(self.path, PAGE)
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("READY http://127.0.0.1:%d" % server.server_port, flush=True)
server.serve_forever()
)py";

TEST(DevelopmentServer, GivenOneTheWindowLoadsItsPagesThereAsItsOwn) {
  quolm::testing::FixtureProcess server;
  const std::string origin = server.start({"python3", "-c", kPageServer});
  ScenarioRun run("scenario=ready");
  run.configure_host = [&](HostOptions& options) { options.dev_url = origin; };
  auto result = run_scenario(run);
  ASSERT_TRUE(result.finished);
  // "done" and "echo" are the application's own commands: admitted only from its own pages.
  EXPECT_EQ(result.result.value("origin", ""), origin);
  EXPECT_EQ(result.result.value("echo", ""), "from the server");
  EXPECT_EQ(server.line_starting("GET "), "GET /index.html");
  EXPECT_EQ(server.line_starting("GET "), "GET /main.js");
}

TEST(DevelopmentServer, WithoutOneTheEmbeddedFilesServeAndTheAddressIsNeverContacted) {
  // The manifest names a development server that listens; only the host option may send the
  // window there.
  const quolm::testing::IdleListener listener;
  ScenarioRun run("scenario=ready");
  run.configure_host = [&](HostOptions& options) {
    options.manifest.build.dev_url = "http://127.0.0.1:" + std::to_string(listener.port());
  };
  auto result = run_scenario(run);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.result.value("bridge", false), true);
  EXPECT_FALSE(listener.was_contacted());
}

}  // namespace
}  // namespace quolm::host
