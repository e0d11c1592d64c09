/*
 * Runs tasks and blocking work on two separate pools and logs exceptions that escape a task.
 */
#include "framework/runtime.hpp"

#include "framework/log.hpp"

namespace quolm::framework {

namespace {
constexpr std::string_view kTarget = "quolm_framework::runtime";
}

void log_task_failure(const std::string& name, std::exception_ptr error) noexcept {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    QUOLM_ERROR(kTarget, "task {} failed: {}", name, e.what());
  } catch (...) {
    QUOLM_ERROR(kTarget, "task {} failed", name);
  }
}

// A count of zero becomes one, so that posted work always has a thread to run on.
Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : tasks_(task_threads == 0 ? 1 : task_threads), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {}

Runtime::~Runtime() { stop(); }

// Both pools are told to stop before either is joined, so neither keeps starting queued work while
// the other is waited for.
void Runtime::stop() {
  tasks_.stop();
  blocking_.stop();
  tasks_.join();
  blocking_.join();
}

void Runtime::co_spawn(std::string name, asio::awaitable<void> task) {
  asio::co_spawn(tasks_, std::move(task), [name = std::move(name)](std::exception_ptr error) {
    log_task_failure(name, error);
  });
}

}  // namespace quolm::framework
