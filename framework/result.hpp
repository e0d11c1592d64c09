#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quolm {

// An expected failure: a library-specific code and the system's exact text.
struct Error {
  int code = 0;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using Base = tl::expected<T, Error>;
  using Base::Base;
  Result(Base base) : Base(std::move(base)) {}  // NOLINT: implicit by design
};

inline tl::unexpected<Error> fail(std::string message, int code = 0) {
  return tl::unexpected<Error>(Error{code, std::move(message)});
}

template <class E>
tl::unexpected<Error> fail(E code, std::string message) {
  return tl::unexpected<Error>(Error{static_cast<int>(code), std::move(message)});
}

}  // namespace quolm
