/*
 * Checks that UniqueFd closes its descriptor exactly when ownership ends, by keeping the raw
 * number and asking the kernel about it afterwards.
 */
#include "platform/fd/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace quolm::platform {
namespace {

// Only EBADF means the number is not open; any other fcntl error still counts as open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceWhenItGoes) {
  int fd = -1;
  {
    UniqueFd owner(open_null());
    fd = owner.get();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(owner);
    EXPECT_TRUE(is_open(fd));
  }
  EXPECT_FALSE(is_open(fd));
  EXPECT_FALSE(UniqueFd());
  EXPECT_EQ(UniqueFd().get(), -1);
}

TEST(UniqueFd, MoveHandsTheDescriptorOver) {
  UniqueFd first(open_null());
  const int fd = first.get();
  UniqueFd second(std::move(first));
  EXPECT_EQ(second.get(), fd);
  EXPECT_EQ(first.get(), -1);

  // Assignment closes what the target held.
  UniqueFd third(open_null());
  const int replaced = third.get();
  third = std::move(second);
  EXPECT_EQ(third.get(), fd);
  // Nothing is opened between the move and this check, since a new descriptor could reuse the
  // freed number and look open.
  EXPECT_FALSE(is_open(replaced));
  EXPECT_TRUE(is_open(fd));
}

TEST(UniqueFd, ResetClosesAndReleaseKeepsOpen) {
  UniqueFd owner(open_null());
  const int first = owner.get();
  // The argument is opened before reset closes the old descriptor, so the two numbers differ and
  // `first` can be tested.
  owner.reset(open_null());
  EXPECT_FALSE(is_open(first));
  EXPECT_TRUE(is_open(owner.get()));

  const int kept = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_TRUE(is_open(kept)) << "a released descriptor is the caller's";
  ::close(kept);

  owner.reset(open_null());
  const int last = owner.get();
  owner.reset();
  EXPECT_FALSE(owner);
  EXPECT_FALSE(is_open(last));
}

}  // namespace
}  // namespace quolm::platform
