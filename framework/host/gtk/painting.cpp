#include "framework/host/gtk/painting.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace quolm::host {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// A GPU that renders offers a render node (renderD128, …); a display-only device lists only a card.
bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

bool paint_on_cpu_without_gpu(const std::filesystem::path& dri) {
  if (std::getenv(kCpuPainting) != nullptr || has_render_node(dri)) return false;
  return ::setenv(kCpuPainting, "1", 0) == 0;
}

}  // namespace quolm::host
