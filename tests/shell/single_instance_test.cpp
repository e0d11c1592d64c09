/*
 * Checks how a launch becomes the primary instance or hands its arguments to the one already
 * running, using real folders and sockets in a temporary directory. Both launches happen in the
 * test's own process: the first result's guard keeps the primary role while it lives, and a later
 * acquire_instance on the same folder plays the second launch. Where a request must arrive, the
 * guard's serve callback passes it to the test through a promise.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "src/single_instance.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::shell {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  // Members initialise in declaration order, so temp_ must come first, then root_, then folder_.
  // The folder itself is not created here; acquire_instance or the test does that.
  const std::filesystem::path& root_ = temp_.path();
  const std::filesystem::path folder_ = root_ / "com.halvorn.QuolmVPN";
};

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsToThePrimary) {
  auto primary = acquire_instance(folder_, {{"quolm-vpn"}, "/"});
  ASSERT_TRUE(primary) << primary.error().message;
  ASSERT_EQ(primary->role, InstanceRole::kPrimary);
  std::promise<LaunchRequest> got;
  primary->guard->serve([&got](LaunchRequest r) { got.set_value(std::move(r)); });

  struct stat st{};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The space inside an argument, the two-byte UTF-8 character and the spaces in the directory
  // must all arrive unchanged, so the request cannot be split on blanks.
  const LaunchRequest second{{"quolm-vpn", "--flag", "a b", "\xc3\xa9"}, "/home/someone/dir with space"};
  auto result = acquire_instance(folder_, second);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->role, InstanceRole::kHandedOver) << "the second launch must not become primary";
  EXPECT_FALSE(result->guard);
  auto f = got.get_future();
  // The wait is bounded so that a lost request fails the test instead of blocking it in get().
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  const auto request = f.get();
  EXPECT_EQ(request.args, second.args);
  EXPECT_EQ(request.cwd, second.cwd);
}

// A primary that never answers (stopped, hung) holds the second launch for the limit only.
TEST_F(SingleInstanceTest, AHungPrimaryReleasesTheSecondAtTheLimit) {
  auto primary = acquire_instance(folder_, {{"quolm-vpn"}, "/"});
  ASSERT_TRUE(primary && primary->role == InstanceRole::kPrimary);  // not serving: connections wait in the backlog
  auto result = acquire_instance(folder_, {{"quolm-vpn"}, "/"}, 300ms);
  ASSERT_TRUE(result);
  // The role is still handed over although nobody answered: running into the limit must not
  // produce a second primary.
  EXPECT_EQ(result->role, InstanceRole::kHandedOver);
}

// A crashed primary leaves its socket behind but not its lock: the next start takes over.
TEST_F(SingleInstanceTest, AStaleSocketIsReplaced) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  const auto stale = folder_ / "instance.sock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    // bind alone creates the socket file. Without a listen call, a connection to it is refused, as
    // after a crash.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  auto primary = acquire_instance(folder_, {{"quolm-vpn"}, "/"});
  ASSERT_TRUE(primary) << primary.error().message;
  ASSERT_EQ(primary->role, InstanceRole::kPrimary);
  std::promise<LaunchRequest> got;
  primary->guard->serve([&got](LaunchRequest r) { got.set_value(std::move(r)); });
  // A second launch that gets through shows that the leftover file was replaced by a socket the
  // new primary really serves.
  auto second = acquire_instance(folder_, {{"quolm-vpn", "again"}, "/tmp"});
  ASSERT_TRUE(second && second->role == InstanceRole::kHandedOver);
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(f.get().args.back(), "again");
}

// The inner block destroys the first guard before the second call; with the guard still alive the
// second call would hand over instead.
TEST_F(SingleInstanceTest, AReleasedGuardLetsTheNextStartBecomePrimary) {
  {
    auto first = acquire_instance(folder_, {{"quolm-vpn"}, "/"});
    ASSERT_TRUE(first && first->role == InstanceRole::kPrimary);
  }
  auto next = acquire_instance(folder_, {{"quolm-vpn"}, "/"});
  ASSERT_TRUE(next && next->role == InstanceRole::kPrimary);
}

TEST_F(SingleInstanceTest, FolderIsMadePrivateOrRefused) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, so chmod makes sure the folder really starts at 0777 and
  // the later 0700 is acquire_instance's doing.
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  auto primary = acquire_instance(folder_, {{"quolm-vpn"}, "/"});
  ASSERT_TRUE(primary && primary->role == InstanceRole::kPrimary);
  struct stat st{};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto link = root_ / "link";
  // The link leads to a folder that was just accepted, so the refusal can only be about the link
  // itself.
  std::filesystem::create_directory_symlink(folder_, link);
  auto through_link = acquire_instance(link, {{"quolm-vpn"}, "/"});
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().code, static_cast<int>(SingleInstanceCode::kFolder));
}

TEST(SingleInstanceFolder, LivesInTheUsersRuntimeFolder) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(single_instance_folder("com.halvorn.QuolmVPN"), "/run/user/1234/com.halvorn.QuolmVPN");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  // A relative value counts as unset: both give the folder under /tmp with the effective user id
  // appended, for example /tmp/id-1000 for user 1000.
  EXPECT_EQ(single_instance_folder("id"), fmt::format("/tmp/id-{}", ::geteuid()));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(single_instance_folder("id"), fmt::format("/tmp/id-{}", ::geteuid()));
}

}  // namespace
}  // namespace quolm::shell
