#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace quolm::framework {

void log_task_failure(const std::string& name, std::exception_ptr error) noexcept;

// The shared asynchronous runtime: worker threads for command tasks and a separate pool for
// blocking work (files, service manager, filtering platform, name resolution). Thread: any.
class Runtime {
 public:
  Runtime(unsigned task_threads, unsigned blocking_threads);
  ~Runtime();  // stops both pools and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor tasks() { return tasks_.get_executor(); }
  asio::any_io_executor blocking_pool() { return blocking_.get_executor(); }

  // Starts a plain task (move-only callables welcome). An escaping exception is logged,
  // never dropped silently.
  template <class F>
  void spawn(std::string name, F task) {
    asio::post(tasks_, [name = std::move(name), task = std::move(task)]() mutable {
      try {
        task();
      } catch (...) {
        log_task_failure(name, std::current_exception());
      }
    });
  }

  // Starts a coroutine task on the workers; a failure is logged.
  void co_spawn(std::string name, asio::awaitable<void> task);

  // Runs `fn` on the blocking pool and resumes the caller on its own executor.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      co_await asio::co_spawn(blocking_.get_executor(), [f = std::move(fn)]() mutable -> asio::awaitable<void> {
        f();
        co_return;
      }, asio::use_awaitable);
    } else {
      co_return co_await asio::co_spawn(blocking_.get_executor(), [f = std::move(fn)]() mutable -> asio::awaitable<R> {
        co_return f();
      }, asio::use_awaitable);
    }
  }

  void stop();

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

}  // namespace quolm::framework
