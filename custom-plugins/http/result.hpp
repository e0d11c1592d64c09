#pragma once

#include <string>

#include <tl/expected.hpp>

namespace quolm::http {

// Failure values of the scope reader and the resolver carry the system's own text.
// Kept local until the framework's Result/Error types are taken over.
template <class T>
using Result = tl::expected<T, std::string>;

using tl::unexpected;

}  // namespace quolm::http
