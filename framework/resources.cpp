/*
 * Hands out random ids for shared objects and finds them again under one lock. The lock covers
 * only the map work: closing or clearing moves the references out first, so that code run by the
 * objects themselves can use the table again.
 */
#include "framework/resources.hpp"

#include <random>

namespace quolm::framework {

ResourceTable::ResourceTable()
    : ResourceTable([] {
        thread_local std::random_device device;
        return static_cast<std::uint32_t>(device());
      }) {}

ResourceTable::ResourceTable(RandomSource random) : random_(std::move(random)) {}

ResourceTable::~ResourceTable() = default;

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  // The source is called under the lock, so it must not call back into the table, and it must
  // vary, since a taken id is drawn again.
  ResourceId id = random_();
  while (entries_.contains(id)) id = random_();
  entries_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> ResourceTable::get_any(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second;
}

Result<void> ResourceTable::close(ResourceId id) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return invalid(id);
    resource = std::move(it->second);
    entries_.erase(it);
  }
  resource->close();  // outside the lock: a close step may touch the table
  return {};
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// The swapped-out references are released after the inner block unlocks. close() is not called on
// them.
void ResourceTable::clear() {
  std::unordered_map<ResourceId, std::shared_ptr<Resource>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(entries_);
  }
}

}  // namespace quolm::framework
