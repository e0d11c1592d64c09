/*
 * Copies the embedded PNG bytes into a vector the caller owns, or returns nothing when they are
 * empty.
 */
#include "icons/default_icon.hpp"

namespace quolm::icons {

std::optional<std::vector<std::uint8_t>> default_window_icon() {
  const auto png = default_window_icon_png();
  if (png.empty()) return std::nullopt;
  return std::vector<std::uint8_t>(png.begin(), png.end());
}

}  // namespace quolm::icons
