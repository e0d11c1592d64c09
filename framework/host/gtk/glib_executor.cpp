/*
 * Hands closures to a GLib main context as one-shot sources. Each closure shares ownership of the
 * open flag and the waiting counter, so a source that outlives the executor can still use both.
 * post() raises the counter, run_once or free_closure lowers it, and run_or_post reads it to tell
 * whether running inline keeps the order.
 */
#include "framework/host/gtk/glib_executor.hpp"

#include <glib.h>

#include <utility>

#include "framework/host/gtk/log_target.hpp"
#include "framework/log.hpp"

namespace quolm::host {

namespace {

constexpr std::string_view kTarget = kHostLogTarget;

struct Closure {
  std::function<void()> fn;
  std::shared_ptr<std::atomic<bool>> open;
  std::shared_ptr<std::atomic<std::size_t>> waiting;
  bool counted = true;  // still in `waiting`

  void started() {
    // free_closure calls this again after run_once; without `counted` the unsigned counter would
    // drop twice and wrap.
    if (std::exchange(counted, false)) waiting->fetch_sub(1);
  }
};

void run_logged(const std::function<void()>& fn) noexcept {
  // An exception must not unwind through GLib's C frames.
  try {
    fn();
  } catch (const std::exception& e) {
    QUOLM_ERROR(kTarget, "main-thread task failed: {}", e.what());
  } catch (...) {
    QUOLM_ERROR(kTarget, "main-thread task failed");
  }
}

gboolean run_once(gpointer data) noexcept {
  auto* closure = static_cast<Closure*>(data);
  // Counted out before it runs: what it runs inline cannot overtake anything posted earlier.
  closure->started();
  if (closure->open->load()) run_logged(closure->fn);
  return G_SOURCE_REMOVE;
}

// Frees the closure even when the source never runs (context destroyed first).
void free_closure(gpointer data) noexcept {
  auto* closure = static_cast<Closure*>(data);
  closure->started();
  delete closure;
}

}  // namespace

GlibExecutor::GlibExecutor(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())), main_id_(std::this_thread::get_id()) {}

GlibExecutor::~GlibExecutor() { g_main_context_unref(context_); }

void GlibExecutor::post(std::function<void()> fn) {
  if (!open_->load()) return;
  // Counted before the source is attached, since the main thread may run it before post() returns.
  waiting_->fetch_add(1);
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority, where busy default-priority sources could hold them
  // back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new Closure{std::move(fn), open_, waiting_}, free_closure);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void GlibExecutor::run_or_post(std::function<void()> fn) {
  if (!on_main_thread() || waiting_->load() != 0) return post(std::move(fn));
  if (open_->load()) run_logged(fn);
}

void GlibExecutor::shutdown() { open_->store(false); }

bool GlibExecutor::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

}  // namespace quolm::host
