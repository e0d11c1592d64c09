// The table of handed-out blocks, per process (as the platform's allocator is).
#include "platform/fwp/linux/memory.hpp"

#include <quolm/fwp/standin.hpp>

#include <mutex>
#include <unordered_map>

namespace quolm::fwp::standin {
namespace {

// Holds each block lent to a caller in one process-wide map, keyed by the root pointer the caller
// received, so that freeing this pointer destroys the whole block, with one mutex guarding both
// map and bad-free count.
struct HandedOut {
  std::mutex mutex;
  std::unordered_map<void*, std::unique_ptr<detail::Block>> blocks;
  std::size_t bad_frees = 0;
};

HandedOut& handed_out() {
  static HandedOut table;
  return table;
}

}  // namespace

namespace detail {

void* hand_out(std::unique_ptr<Block> block, void* root) {
  auto& table = handed_out();
  std::lock_guard lock(table.mutex);
  table.blocks.emplace(root, std::move(block));
  return root;
}

}  // namespace detail

std::size_t outstanding_allocations() {
  auto& table = handed_out();
  std::lock_guard lock(table.mutex);
  return table.blocks.size();
}

std::size_t bad_frees() {
  auto& table = handed_out();
  std::lock_guard lock(table.mutex);
  return table.bad_frees;
}

}  // namespace quolm::fwp::standin

QUOLM_FWP_API void FwpmFreeMemory0(void** p) {
  if (p == nullptr || *p == nullptr) return;
  auto& table = quolm::fwp::standin::handed_out();
  {
    std::lock_guard lock(table.mutex);
    // Erasing destroys the Block and all its chunks. An unknown pointer, such as one into the
    // middle of a block, erases nothing and is only counted.
    if (table.blocks.erase(*p) == 0) ++table.bad_frees;
  }
  *p = nullptr;
}
