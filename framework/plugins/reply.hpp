#pragma once

#include "framework/invoke.hpp"
#include "framework/result.hpp"

namespace quolm::plugins {

// Rejects the invoke with the failure's text and returns true, or returns false on success.
template <class T>
bool rejected(framework::Invoke& invoke, const Result<T>& value) {
  if (value) return false;
  invoke.resolver.reject_text(value.error().message);
  return true;
}

}  // namespace quolm::plugins
