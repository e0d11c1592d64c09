/*
 * Lets a test thread run coroutines to their end and talk to a fake service in a separate process.
 * Work runs on the io_context's threads while the test blocks on a future; the connector opens the
 * service's socket by path. The service is steered and observed through files in one temp folder:
 * script.json goes in, record.txt comes out.
 */
#pragma once
// Shared by the client tests: a runtime on two threads and a plain
// connector to a Unix socket.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/pipe_harness/harness.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "platform/pipe/service_pipe.hpp"
#include "proto/channel.hpp"

namespace quolm::testing {

class Runtime {
 public:
  // The guard exists before the threads start; without it run() would return at once on an idle
  // context and later work would find no thread.
  explicit Runtime(int threads = 2) : guard_(asio::make_work_guard(ctx_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ctx_.run(); });
  }
  ~Runtime() {
    guard_.reset();
    // Makes run() return even with work pending, so the joins don't wait for unfinished
    // coroutines.
    ctx_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor executor() { return ctx_.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> work) {
    // Blocks the caller and rethrows what the coroutine throws. Call it from outside the runtime's
    // threads: a blocked thread runs no handlers.
    return asio::co_spawn(ctx_, std::move(work), asio::use_future).get();
  }

 private:
  // Declared before guard_, which is built from it, and so destroyed after it.
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

inline proto::Connector unix_connector(asio::any_io_executor executor, std::string path,
                                       std::shared_ptr<std::atomic<int>> attempts = nullptr) {
  return [executor, path, attempts]() -> asio::awaitable<proto::ConnectResult> {
    // Counted before the pipe is opened, so failed attempts count too.
    if (attempts) ++*attempts;
    auto pipe = platform::open_pipe_once(executor, path);
    if (!pipe) co_return tl::unexpected(pipe.error().text);
    co_return std::unique_ptr<platform::ByteStream>(std::move(*pipe));
  };
}

// A fake tunnel service in its own temp folder, scripted through a file.
class FakeService {
 public:
  FakeService() { script({}); }
  void start(bool register_in = false) {
    std::vector<std::string> argv = {fixture_binary("fake_tunnel_service").string(), "--socket", socket(),
                                     "--script", (dir_ / "script.json").string(), "--record",
                                     (dir_ / "record.txt").string()};
    if (register_in) {
      argv.push_back("--registry");
      argv.push_back(dir_.path().string());
    }
    process_.start(argv);
  }
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  void script(const nlohmann::json& value) { std::ofstream(dir_ / "script.json") << value.dump(); }
  std::vector<std::string> recorded() const {
    std::ifstream in(dir_ / "record.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string socket() const { return (dir_ / "service.sock").string(); }
  FixtureProcess& process() { return process_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  FixtureProcess process_;
};

}  // namespace quolm::testing
