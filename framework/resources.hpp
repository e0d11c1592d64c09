#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "framework/result.hpp"

namespace quolm::framework {

using ResourceId = std::uint32_t;

enum class ResourceCode { kInvalidId = 30 };

// A value a web view keeps between commands. Each type names itself.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual std::string_view name() const = 0;
  // Runs when the entry is closed; by default nothing (the table's reference goes).
  virtual void close() {}
};

// One per web view. Ids are drawn at random from the system's random source and are unique
// within the table. A lookup by an unknown id or the wrong type fails with
// "The resource id {} is invalid.". Thread: any; the lock is held only around table operations.
class ResourceTable {
 public:
  using RandomSource = std::function<std::uint32_t()>;

  ResourceTable();
  explicit ResourceTable(RandomSource random);
  ~ResourceTable();
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;

  ResourceId add(std::shared_ptr<Resource> resource);

  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId id) const {
    auto any = get_any(id);
    if (auto typed = std::dynamic_pointer_cast<T>(any)) return typed;
    return invalid(id);
  }

  // Removes the entry and hands over the table's reference.
  template <class T>
  Result<std::shared_ptr<T>> take(ResourceId id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return invalid(id);
    auto typed = std::dynamic_pointer_cast<T>(it->second);
    if (!typed) return invalid(id);
    entries_.erase(it);
    return typed;
  }

  // Removes the entry and runs its close step.
  Result<void> close(ResourceId id);

  std::size_t size() const;
  // Drops every entry (the web view is going).
  void clear();

  static tl::unexpected<Error> invalid(ResourceId id) {
    return fail(ResourceCode::kInvalidId, fmt::format("The resource id {} is invalid.", id));
  }

 private:
  std::shared_ptr<Resource> get_any(ResourceId id) const;

  RandomSource random_;
  mutable std::mutex mutex_;
  std::unordered_map<ResourceId, std::shared_ptr<Resource>> entries_;
};

}  // namespace quolm::framework
