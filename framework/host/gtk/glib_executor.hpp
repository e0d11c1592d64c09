#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "framework/executor.hpp"

typedef struct _GMainContext GMainContext;

namespace quolm::host {

// Runs closures on a GLib main context (the default one unless given). Every post is queued as
// an idle source, never run inline; run_or_post runs inline on the main thread when nothing
// posted is still waiting, so it keeps the order of posts. Thread: any.
class GlibExecutor final : public framework::MainExecutor {
 public:
  // The calling thread is the main thread.
  explicit GlibExecutor(GMainContext* context = nullptr);
  ~GlibExecutor() override;
  GlibExecutor(const GlibExecutor&) = delete;
  GlibExecutor& operator=(const GlibExecutor&) = delete;

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void run_or_post(std::function<void()> fn) override;

  // Drops every closure still queued and every later one, unrun (their captures are released).
  // The host calls it when it goes, so nothing runs against its parts afterwards. Thread: main.
  void shutdown();

 private:
  GMainContext* context_;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
  // Posted closures not yet started (or dropped).
  std::shared_ptr<std::atomic<std::size_t>> waiting_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::thread::id main_id_;
};

}  // namespace quolm::host
