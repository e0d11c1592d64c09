#pragma once

#include <filesystem>

namespace quolm::host {

// WebKit paints a page through GL. On a machine without a GPU that GL is a software rasteriser,
// which compiles every shader the page needs on first use and keeps each painted tile twice (the
// tile and its texture): painting those tiles on the CPU draws the same pixels sooner, in less
// memory. WebKit reads the choice from the environment its processes inherit, so this runs before
// the first web view and before any other thread; a choice already made in the environment stands.
// `dri` is where the kernel lists GPUs. Returns whether painting was moved to the CPU.
// Thread: main, before any other thread exists.
bool paint_on_cpu_without_gpu(const std::filesystem::path& dri = "/dev/dri");

}  // namespace quolm::host
