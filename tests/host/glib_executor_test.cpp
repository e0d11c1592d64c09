#include <glib.h>

#include <gtest/gtest.h>

#include <thread>

#include "framework/host/gtk/glib_executor.hpp"

namespace quolm::host {
namespace {

// Runs the context until `done` holds.
void iterate_until(GMainContext* context, const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(context, TRUE);
}

TEST(GlibExecutor, QueuesInOrderAndNeverRunsInline) {
  GMainContext* context = g_main_context_new();
  GlibExecutor executor(context);
  std::vector<int> order;
  executor.post([&] {
    order.push_back(1);
    executor.post([&] { order.push_back(3); });
    order.push_back(2);  // the nested post has not run yet
  });
  std::thread([&] { executor.post([&] { order.push_back(4); }); }).join();
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(executor.on_main_thread());
  iterate_until(context, [&] { return order.size() == 4; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
  g_main_context_unref(context);
}

TEST(GlibExecutor, ShutdownDropsQueuedWorkAndReleasesIt) {
  GMainContext* context = g_main_context_new();
  auto executor = std::make_unique<GlibExecutor>(context);
  auto capture = std::make_shared<int>(7);
  bool ran = false;
  executor->post([&ran, capture] { ran = true; });
  executor->shutdown();
  executor->post([&ran, capture] { ran = true; });
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(capture.use_count(), 1);  // both closures were freed
  bool off_main = true;
  std::thread([&] { off_main = executor->on_main_thread(); }).join();
  EXPECT_FALSE(off_main);
  executor.reset();
  g_main_context_unref(context);
}

}  // namespace
}  // namespace quolm::host
