// Memory that the stand-in engine hands to its callers. Each handed-out record owns one Block;
// FwpmFreeMemory0 on the record's pointer frees the whole block, as the platform's allocator does.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace quolm::fwp::standin::detail {

class Block {
 public:
  // Zero-filled storage for `count` objects of a plain C record type, owned by the block.
  template <class T>
  T* make(std::size_t count = 1) {
    const std::size_t size = sizeof(T) * (count == 0 ? 1 : count);
    chunks_.push_back(std::make_unique<std::byte[]>(size));
    return reinterpret_cast<T*>(chunks_.back().get());
  }

 private:
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
};

// Records `block` as owned by the caller under `root` (a pointer into it) and returns `root`.
void* hand_out(std::unique_ptr<Block> block, void* root);

}  // namespace quolm::fwp::standin::detail
