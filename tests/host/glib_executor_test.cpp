#include <glib.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/host/gtk/glib_executor.hpp"
#include "framework/invoke.hpp"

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

// run_or_post may run at once only where nothing posted earlier could be overtaken.
TEST(GlibExecutor, RunOrPostRunsInlineOnlyWhereItKeepsTheOrder) {
  struct Case {
    const char* name;
    bool post_before = false;    // a closure is already waiting
    bool from_worker = false;    // called off the main thread
    bool from_posted = false;    // called from inside a posted closure, nothing else waiting
    bool shut_down = false;
    std::vector<std::string> inline_order;  // what has run when run_or_post returns
    std::vector<std::string> final_order;   // after the loop has run everything
  };
  const Case cases[] = {
      {"main thread, nothing waiting", false, false, false, false, {"now"}, {"now"}},
      {"main thread, a post waiting", true, false, false, false, {}, {"earlier", "now"}},
      {"worker thread", false, true, false, false, {}, {"now"}},
      {"inside a posted closure", false, false, true, false, {"outer", "now"}, {"outer", "now", "outer done"}},
      {"after shutdown", false, false, false, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GMainContext* context = g_main_context_new();
    GlibExecutor executor(context);
    std::vector<std::string> order;
    std::vector<std::string> seen_at_return;
    std::thread::id ran_on;
    auto now = [&] {
      ran_on = std::this_thread::get_id();
      order.push_back("now");
    };
    bool done = false;
    if (c.shut_down) executor.shutdown();
    if (c.post_before) executor.post([&] { order.push_back("earlier"); });
    if (c.from_worker) {
      std::thread([&] { executor.run_or_post(now); }).join();
      seen_at_return = order;
    } else if (c.from_posted) {
      executor.post([&] {
        order.push_back("outer");
        executor.run_or_post(now);
        seen_at_return = order;
        order.push_back("outer done");
      });
      iterate_until(context, [&] { return order.size() == 3; });
    } else {
      executor.run_or_post(now);
      seen_at_return = order;
    }
    executor.post([&] { done = true; });
    iterate_until(context, [&] { return done || c.shut_down; });
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(seen_at_return, c.inline_order);
    EXPECT_EQ(order, c.final_order);
    if (!order.empty()) {
      EXPECT_EQ(ran_on, std::this_thread::get_id());
    }
    g_main_context_unref(context);
  }
}

// The host's resolvers: an answer given on the main thread reaches the page within the call,
// but never ahead of an answer (or anything else) queued before it.
TEST(GlibExecutor, ResolverAnswersInlineAndInOrder) {
  GMainContext* context = g_main_context_new();
  auto executor = std::make_shared<GlibExecutor>(context);
  std::vector<std::string> delivered;
  auto sink = [&](framework::InvokeResponse r) { delivered.push_back(r.json); };
  framework::Resolver first(executor, sink, "first");
  framework::Resolver second(executor, sink, "second");
  framework::Resolver third(executor, sink, "third");

  EXPECT_TRUE(first.resolve("a"));
  EXPECT_EQ(delivered, std::vector<std::string>{R"("a")"});  // no turn of the loop needed

  std::thread([&] { EXPECT_TRUE(second.resolve("b")); }).join();  // queued from a worker
  EXPECT_TRUE(third.reject_text("c"));                            // must wait behind it
  EXPECT_EQ(delivered, std::vector<std::string>{R"("a")"});
  iterate_until(context, [&] { return delivered.size() == 3; });
  EXPECT_EQ(delivered, (std::vector<std::string>{R"("a")", R"("b")", R"("c")"}));
  g_main_context_unref(context);
}

}  // namespace
}  // namespace quolm::host
