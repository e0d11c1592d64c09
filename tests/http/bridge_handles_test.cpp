#include <gtest/gtest.h>

#include <type_traits>

#include "custom-plugins/http/curl_handles.hpp"

namespace quolm::http {
namespace {

// Owners cannot be mixed up, and move, release and reset hand the handle on exactly once
// (the sanitizer build reports a leak or a double cleanup).
template <class Owner>
void exercise(void* (*make)()) {
  Owner first(make());
  ASSERT_TRUE(first);
  void* raw = first.get();
  Owner moved(std::move(first));
  EXPECT_FALSE(first);  // NOLINT: moved-from is empty by contract
  EXPECT_EQ(moved.get(), raw);
  Owner again(moved.release());
  EXPECT_FALSE(moved);
  EXPECT_EQ(again.get(), raw);
  again.reset(make());
  EXPECT_NE(again.get(), nullptr);
  again.reset();
  EXPECT_FALSE(again);
}

TEST(CurlHandles, MoveReleaseAndResetForEveryType) {
  ensure_curl_initialized();
  static_assert(!std::is_convertible_v<EasyHandle, MultiHandle>);
  static_assert(!std::is_same_v<EasyHandle, ShareHandle>);
  exercise<EasyHandle>([] { return static_cast<void*>(curl_easy_init()); });
  exercise<MultiHandle>([] { return static_cast<void*>(curl_multi_init()); });
  exercise<ShareHandle>([] { return static_cast<void*>(curl_share_init()); });
}

}  // namespace
}  // namespace quolm::http
