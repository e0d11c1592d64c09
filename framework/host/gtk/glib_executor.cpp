#include "framework/host/gtk/glib_executor.hpp"

#include <glib.h>

#include "framework/log.hpp"

namespace quolm::host {

namespace {

constexpr std::string_view kTarget = "quolm_framework::host";

struct Closure {
  std::function<void()> fn;
  std::shared_ptr<std::atomic<bool>> open;
};

gboolean run_once(gpointer data) noexcept {
  auto* closure = static_cast<Closure*>(data);
  if (!closure->open->load()) return G_SOURCE_REMOVE;
  try {
    closure->fn();
  } catch (const std::exception& e) {
    QUOLM_ERROR(kTarget, "main-thread task failed: {}", e.what());
  } catch (...) {
    QUOLM_ERROR(kTarget, "main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

// Frees the closure even when the source never runs (context destroyed first).
void free_closure(gpointer data) noexcept { delete static_cast<Closure*>(data); }

}  // namespace

GlibExecutor::GlibExecutor(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())), main_id_(std::this_thread::get_id()) {}

GlibExecutor::~GlibExecutor() { g_main_context_unref(context_); }

void GlibExecutor::post(std::function<void()> fn) {
  if (!open_->load()) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new Closure{std::move(fn), open_}, free_closure);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void GlibExecutor::shutdown() { open_->store(false); }

bool GlibExecutor::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

}  // namespace quolm::host
