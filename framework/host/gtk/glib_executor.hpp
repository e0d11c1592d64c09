#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "framework/executor.hpp"

typedef struct _GMainContext GMainContext;

namespace quolm::host {

// Runs closures on a GLib main context (the default one unless given). Every post is queued as
// an idle source, never run inline, so an answer never re-enters its caller. Thread: any.
class GlibExecutor final : public framework::MainExecutor {
 public:
  // The calling thread is the main thread.
  explicit GlibExecutor(GMainContext* context = nullptr);
  ~GlibExecutor() override;
  GlibExecutor(const GlibExecutor&) = delete;
  GlibExecutor& operator=(const GlibExecutor&) = delete;

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;

  // Drops every closure still queued and every later one, unrun (their captures are released).
  // The host calls it when it goes, so nothing runs against its parts afterwards. Thread: main.
  void shutdown();

 private:
  GMainContext* context_;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
  std::thread::id main_id_;
};

}  // namespace quolm::host
