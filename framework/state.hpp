#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "framework/result.hpp"

namespace quolm::framework {

enum class StateCode { kNotManaged = 20 };

// One instance per type, kept for the life of the application. Thread: any.
class StateRegistry {
 public:
  // Returns false and keeps the first instance when the type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) order_.push_back(std::type_index(typeid(T)));
    return inserted;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The state a command needs, or the framework's text naming the field and the command.
  template <class T>
  Result<std::shared_ptr<T>> get(std::string_view field, std::string_view command) const {
    if (auto state = try_get<T>()) return state;
    return fail(StateCode::kNotManaged,
                fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before "
                            "using this command.",
                            field, command));
  }

  // Types in the order they were managed.
  std::vector<std::type_index> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

}  // namespace quolm::framework
