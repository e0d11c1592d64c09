#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The program's default window icon: what the tray icon shows (a copy), compiled in.
namespace quolm::icons {

// The 32 by 32 PNG; the Windows build's icon group holds the same picture in six sizes.
std::span<const std::uint8_t> default_window_icon_png();

// A copy of the PNG bytes; none would mean a program without an icon (never in our builds).
std::optional<std::vector<std::uint8_t>> default_window_icon();

}  // namespace quolm::icons
