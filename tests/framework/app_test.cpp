/*
 * Exercises the application framework, from command routing and permissions to events, logging and
 * the runtime. Most routing tests go through Harness, which builds an App with an echo plugin and
 * a permission table and sends one command at a time. Answers are not delivered during the call
 * but posted to a LoopExecutor, so a test has to run that loop before it looks at them. The parts
 * that need no App, such as the resolver, state registry, guarded lock and resource table, are
 * driven directly, with threads where the order of events matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <future>
#include <stdexcept>
#include <thread>

#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/args.hpp"
#include "framework/guarded.hpp"
#include "framework/json/node.hpp"
#include "framework/log_plugin.hpp"

namespace quolm::framework {
namespace {

// Answers the "echo" command with its arguments; records the scope it was given.
class EchoPlugin final : public Plugin {
 public:
  // The order list may be null. Otherwise the plugin only borrows it, and the list must outlive
  // the plugin's initialization.
  EchoPlugin(std::string name, std::vector<std::string>* init_order) : name_(std::move(name)), init_order_(init_order) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(App&) override {
    // Recorded before the failure below, so the list also shows a plugin whose initialization did
    // not succeed.
    if (init_order_) init_order_->push_back(name_);
    if (name_ == "broken") return fail("no device");
    return {};
  }
  bool reads_packed_bytes(std::string_view command) const override { return command == "packed"; }
  bool handle(std::string_view command, Invoke& invoke, const CommandScope& scope) override {
    if (command == "packed") {
      // Answers whether "b" arrived packed, which depends on reads_packed_bytes saying yes for
      // this command.
      invoke.resolver.resolve(std::get<nlohmann::json>(invoke.body)["b"].is_binary());
      return true;
    }
    // False means the plugin does not know the command, and the router turns that into its "not
    // found" text.
    if (command != "echo") return false;
    // Keeps the number of allow entries, so a test can see that the scope of the permission
    // reached the plugin.
    last_scope_allow = scope.command ? scope.command->allow.size() : 0;
    invoke.resolver.resolve(std::get<nlohmann::json>(invoke.body));
    return true;
  }
  std::size_t last_scope_allow = 0;

 private:
  std::string name_;
  std::vector<std::string>* init_order_;
};

// One App with its main loop and two windows. The permissions below name only "main", so
// other_view serves for the refusals.
struct Harness {
  std::shared_ptr<LoopExecutor> main = std::make_shared<LoopExecutor>();
  std::unique_ptr<App> app;
  std::vector<InvokeResponse> answers;
  std::shared_ptr<Webview> main_view = std::make_shared<Webview>("main", "main");
  std::shared_ptr<Webview> other_view = std::make_shared<Webview>("other", "other");

  explicit Harness(AppBuilder builder = AppBuilder()) {
    PermissionTable table;
    // The closing 1 is the key into command_scopes, where a single allow entry is stored. The
    // other permissions have no scope.
    table.entries["plugin:echo|echo"] = PermissionEntry{{"main"}, {}, true, 1};
    table.entries["plugin:echo|packed"] = PermissionEntry{{"main"}, {}, true, std::nullopt};
    // This grant and the next are for a command and a plugin that do not exist. Without them the
    // request would stop at the permission check and never show the "not found" answer.
    table.entries["plugin:echo|missing"] = PermissionEntry{{"main"}, {}, true, std::nullopt};
    table.entries["plugin:ghost|echo"] = PermissionEntry{{"main"}, {}, true, std::nullopt};
    // Harness registers no log plugin itself. The grant serves a test that passes in a builder
    // which already has one.
    table.entries["plugin:log|log"] = PermissionEntry{{"main"}, {}, true, std::nullopt};
    table.command_scopes[1] = ScopeLists{{nlohmann::json{{"url", "https://api.example/*"}}}, {}};
    builder.plugin(std::make_unique<EchoPlugin>("echo", nullptr))
        .permissions(std::move(table))
        .invoke_handler([](Invoke& invoke) {
          if (invoke.command == "echo_app") {
            invoke.resolver.resolve(std::get<nlohmann::json>(invoke.body));
            return true;
          }
          // As with a plugin, false leads to the "not found" answer. Names are compared exactly,
          // so case and blanks count.
          if (invoke.command != "ping_service") return false;
          invoke.resolver.resolve(nullptr);
          return true;
        });
    auto built = builder.build(main);
    EXPECT_TRUE(built);
    app = std::move(*built);
  }

  // Sends one command and returns its answer. The callback runs only inside run_pending, so this
  // suits commands answered during handle_invoke; one answered later from another thread could
  // come too late. Exactly one answer is expected.
  InvokeResponse call(std::string command, Caller caller, InvokeBody body = nlohmann::json::object()) {
    answers.clear();
    app->handle_invoke(app->make_invoke(std::move(command), std::move(body), std::move(caller),
                                        [this](InvokeResponse r) { answers.push_back(std::move(r)); }));
    main->run_pending();
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? InvokeResponse{false, "<none>"} : answers.front();
  }
};

TEST(Router, AdmitsAndRefusesWithTheFrameworkTexts) {
  Harness h;
  // The two flags stand for the main frame and for the application's own content. The cases below
  // set each to false in turn.
  const Caller own{h.main_view, true, true};
  struct Case {
    const char* name;
    std::string command;
    Caller caller;
    bool ok;
    std::string json;
  };
  // A refused permission and an unknown command have different texts. For plugins the permission
  // is checked first, so an ungranted command reads "not allowed" even if it does not exist.
  // Application commands need no table entry, but they are refused outside the main window, in a
  // sub-frame and for foreign content.
  const std::vector<Case> cases = {
      {"granted plugin command", "plugin:echo|echo", own, true, R"({"a":1})"},
      {"plugin command without a grant", "plugin:echo|other", own, false,
       R"("Command plugin:echo|other not allowed by ACL")"},
      {"granted but not a command of the plugin", "plugin:echo|missing", own, false,
       R"("Command plugin:echo|missing not found")"},
      {"granted but no such plugin", "plugin:ghost|echo", own, false, R"("Command plugin:ghost|echo not found")"},
      {"another window", "plugin:echo|echo", Caller{h.other_view, true, true}, false,
       R"("Command plugin:echo|echo not allowed by ACL")"},
      {"foreign content", "plugin:echo|echo", Caller{h.main_view, true, false}, false,
       R"("Command plugin:echo|echo not allowed by ACL")"},
      {"malformed plugin name", "plugin:echo", own, false, R"("Command plugin:echo not found")"},
      {"application command", "ping_service", own, true, "null"},
      {"application command in another case", "Ping_Service", own, false, R"("Command Ping_Service not found")"},
      {"application command with a blank", "ping_service ", own, false, R"("Command ping_service  not found")"},
      {"unknown application command", "open_network_extension_settings", own, false,
       R"("Command open_network_extension_settings not found")"},
      {"application command from a sub-frame", "ping_service", Caller{h.main_view, false, true}, false,
       R"("Command ping_service not allowed by ACL")"},
      {"application command from foreign content", "ping_service", Caller{h.main_view, true, false}, false,
       R"("Command ping_service not allowed by ACL")"},
      {"application command from another window", "ping_service", Caller{h.other_view, true, true}, false,
       R"("Command ping_service not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = h.call(c.command, c.caller, nlohmann::json{{"a", 1}});
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.json);
  }
  auto* echo = static_cast<EchoPlugin*>(h.app->find_plugin("echo"));
  // The cases above end with application commands, so the plugin is called once more before its
  // recorded scope is read.
  h.call("plugin:echo|echo", own);
  EXPECT_EQ(echo->last_scope_allow, 1u);
}

TEST(PermissionGlob, StarAndQuestionMarkAgainstLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A star may stand for nothing, a question mark for exactly one character. In "a*b*c" against
  // "abxbxc" the second star takes "xbx"; against "abxbx" no "c" is left for the end. A bracket is
  // a plain character.
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "main2", false},
      {"*", "", true},
      {"main-*", "main-", true},
      {"main-*", "main-settings", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"*-view", "a-b-view", true},
      {"a*b*c", "abxbxc", true},
      {"a*b*c", "abxbx", false},
      // A '*' in the label is no reason to read the pattern's '*' as a plain character.
      {"[*", "[*'A'A", true},
      {"a*", "a*b", true},
      {"*b", "*xb", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.label);
    EXPECT_EQ(glob_match(c.pattern, c.label), c.matches);
  }
}

// The invoke parser holds byte arrays packed; only a command that reads them so sees them
// that way, every other one gets the numbers the page wrote.
TEST(Router, PackedByteArraysReachOnlyTheCommandsThatReadThem) {
  Harness h;
  const Caller own{h.main_view, true, true};
  // Each call consumes its arguments, so they are parsed anew. The array inside "n" shows that
  // unpacking also reaches nested values.
  const auto args = [] { return *json::parse_value(R"({"b":[1,2,3],"n":{"c":[0]}})"); };
  EXPECT_EQ(h.call("plugin:echo|packed", own, args()).json, "true");
  EXPECT_EQ(h.call("plugin:echo|echo", own, args()).json, R"({"b":[1,2,3],"n":{"c":[0]}})");
  EXPECT_EQ(h.call("echo_app", own, args()).json, R"({"b":[1,2,3],"n":{"c":[0]}})");

  // Unpacked, each byte costs a value: one past the bound is refused, not unpacked.
  for (const std::size_t n : {json::kMaxArgumentValues, json::kMaxArgumentValues + 1}) {
    SCOPED_TRACE(n);
    const auto bytes = [n] { return nlohmann::json{{"b", nlohmann::json::binary(std::vector<std::uint8_t>(n, 9))}}; };
    const bool fits = n <= json::kMaxArgumentValues;
    // This command takes the bytes packed, so nothing is expanded and both sizes pass.
    EXPECT_EQ(h.call("plugin:echo|packed", own, bytes()).json, "true");
    for (const char* command : {"plugin:echo|echo", "echo_app"}) {
      const auto answer = h.call(command, own, bytes());
      EXPECT_EQ(answer.ok, fits) << command;
      if (!fits) {
        EXPECT_EQ(answer.json, R"("invoke message too large: more than 262144 values")") << command;
      }
    }
  }
}

TEST(Router, PluginsInitialiseInOrderAndAFailureStopsTheBuild) {
  std::vector<std::string> order;
  AppBuilder ok;
  ok.plugin(std::make_unique<EchoPlugin>("single-instance", &order)).plugin(std::make_unique<EchoPlugin>("log", &order));
  ASSERT_TRUE(ok.build(std::make_shared<LoopExecutor>()));
  EXPECT_EQ(order, (std::vector<std::string>{"single-instance", "log"}));

  order.clear();
  AppBuilder bad;
  bad.plugin(std::make_unique<EchoPlugin>("broken", &order)).plugin(std::make_unique<EchoPlugin>("late", &order));
  auto built = bad.build(std::make_shared<LoopExecutor>());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "plugin broken failed to initialize: no device");
  // "late" is absent: the first failure ends the build before the plugins after it are
  // initialized.
  EXPECT_EQ(order, std::vector<std::string>{"broken"});
}

TEST(Resolver, AnswersOnceWhenThreadsRace) {
  auto main = std::make_shared<LoopExecutor>();
  // A single round would rarely make the two calls overlap, so the race is repeated.
  for (int round = 0; round < 200; ++round) {
    std::vector<InvokeResponse> answers;
    Resolver resolver(main, [&](InvokeResponse r) { answers.push_back(std::move(r)); }, "race");
    std::atomic<int> wins{0};
    // Holds both threads until each has started, which brings their answers as close together as
    // possible.
    std::barrier start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      // The call returns true only if its answer was the one accepted, so the sum over both
      // threads must be 1.
      wins += resolver.resolve(1) ? 1 : 0;
    });
    std::thread b([&] {
      start.arrive_and_wait();
      wins += resolver.reject_text("no") ? 1 : 0;
    });
    a.join();
    b.join();
    // The callbacks run here, on the test's thread, so the plain vector needs no lock.
    main->run_pending();
    ASSERT_EQ(wins.load(), 1);
    ASSERT_EQ(answers.size(), 1u);
  }
}

TEST(Resolver, DeliversOnTheMainThreadAndRejectsWhenDropped) {
  auto main = std::make_shared<LoopExecutor>();
  std::vector<InvokeResponse> answers;
  std::thread::id delivered_on;
  {
    Resolver resolver(main, [&](InvokeResponse r) {
      delivered_on = std::this_thread::get_id();
      answers.push_back(std::move(r));
    }, "forgotten");
    std::thread([r = std::move(resolver)]() mutable {}).join();  // dropped on a worker, unanswered
  }
  EXPECT_TRUE(answers.empty());  // nothing runs until the main loop does
  main->run_pending();
  // One answer and not two: the moved-from resolver also ends with the block above, and it must
  // not send a rejection of its own.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"("internal error: command `forgotten` ended without an answer")");
  EXPECT_EQ(delivered_on, std::this_thread::get_id());
}

TEST(Resolver, TaskCommandsCanAnswerOutOfOrder) {
  auto main = std::make_shared<LoopExecutor>();
  // The first command answers only after the second has: the order is fixed by the commands,
  // not by how soon a loaded machine runs each task.
  auto second_answered = std::make_shared<std::promise<void>>();
  // A shared future can be copied, so the handler and each task can hold one.
  std::shared_future<void> second_done = second_answered->get_future().share();
  AppBuilder builder;
  // The first command blocks its thread in wait(), so the second needs another one to run on. With
  // one alone the test would hang.
  builder.runtime_threads(2, 1);
  builder.invoke_handler([second_answered, second_done](Invoke& invoke) {
    auto* app = invoke.app;
    // Read before the invoke is moved into the task, after which its command text is no longer
    // usable here.
    const bool first = invoke.command == "slow_command_x";
    app->runtime().spawn(invoke.command, [task = std::move(invoke), first, second_answered, second_done]() mutable {
      if (first) second_done.wait();
      task.resolver.resolve(task.command);
      // Signalled only after the second command has answered, so its answer is already queued when
      // the first one goes on.
      if (!first) second_answered->set_value();
    });
    return true;
  });
  auto app = std::move(*builder.build(main));
  std::vector<std::string> order;
  auto view = std::make_shared<Webview>("main", "main");
  for (const char* name : {"slow_command_x", "fast_command_y"}) {
    app->handle_invoke(app->make_invoke(name, nlohmann::json::object(), Caller{view, true, true},
                                        [&](InvokeResponse r) { order.push_back(r.json); }));
  }
  // The answers come from worker threads, so the loop has to run until both are in. run_pending
  // could return too early.
  main->run([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<std::string>{R"("fast_command_y")", R"("slow_command_x")"}));
}

struct IpcStateLike {
  int value = 0;
};

TEST(ManagedState, OneInstancePerTypeAndTheNotManagedText) {
  StateRegistry registry;
  // The two texts only go into the error message. The lookup itself is by type.
  auto missing = registry.get<IpcStateLike>("state", "set_wireguard_configuration");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "state not managed for field `state` on command `set_wireguard_configuration`. You must call `.manage()` "
            "before using this command.");
  EXPECT_TRUE(registry.manage(std::make_shared<IpcStateLike>(IpcStateLike{1})));
  // A second instance of the same type is turned down and the first one kept, as the value 1 below
  // confirms.
  EXPECT_FALSE(registry.manage(std::make_shared<IpcStateLike>(IpcStateLike{2})));
  EXPECT_EQ((*registry.get<IpcStateLike>("state", "x"))->value, 1);
}

TEST(GuardedLock, AHolderThatUnwindsPoisonsIt) {
  Guarded<int> guarded(5);
  {
    // A guard released in the normal way leaves the lock unpoisoned.
    auto guard = guarded.lock();
    EXPECT_FALSE(guard.poisoned());
    *guard = 6;
  }
  EXPECT_FALSE(guarded.is_poisoned());
  EXPECT_THROW(
      {
        auto guard = guarded.lock();
        *guard = 7;
        throw std::runtime_error("fault while holding");
      },
      std::runtime_error);
  EXPECT_TRUE(guarded.is_poisoned());
  // A poisoned lock can still be taken. It only reports the state, and the value written before
  // the exception, 7, is kept, so the caller decides whether to go on with it.
  auto guard = guarded.lock();
  EXPECT_TRUE(guard.poisoned());
  EXPECT_EQ(*guard, 7);
}

// Counts how often it is closed, through a pointer to an int that must outlive the resource.
struct Thing final : Resource {
  std::string_view name() const override { return "test::Thing"; }
  void close() override { ++*closed; }
  int* closed;
  explicit Thing(int* c) : closed(c) {}
};
struct Other final : Resource {
  std::string_view name() const override { return "test::Other"; }
};

TEST(ResourceTable, IdsTypesAndTheInvalidIdText) {
  // The first add takes 7. The second draws 7 twice, finds it in use both times and ends with 9.
  // The list holds just the four draws needed, and a further one would read past its end.
  std::vector<std::uint32_t> draws = {7, 7, 7, 9};
  std::size_t next = 0;
  ResourceTable table([&] { return draws[next++]; });
  int closed = 0;
  const auto a = table.add(std::make_shared<Thing>(&closed));
  const auto b = table.add(std::make_shared<Other>());  // 7 is taken: drawn again until free
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 9u);

  EXPECT_TRUE(table.get<Thing>(a));
  // A wrong type gives the same text as an unknown id.
  EXPECT_EQ(table.get<Thing>(b).error().message, "The resource id 9 is invalid.");  // wrong type
  EXPECT_EQ(table.get<Thing>(12345).error().message, "The resource id 12345 is invalid.");

  // Taking a resource removes it from the table and hands it to the caller, so the id is invalid
  // from then on.
  auto taken = table.take<Other>(b);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(table.get<Other>(b));
  EXPECT_TRUE(table.close(a));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(table.close(a).error().message, "The resource id 7 is invalid.");
  EXPECT_EQ(table.size(), 0u);
}

TEST(ResourceTable, RandomIdsAreUnique) {
  ResourceTable table;
  std::set<ResourceId> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(table.add(std::make_shared<Other>()));
  // The set drops duplicates, so a size of 1000 means that no two live resources share an id.
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(Events, ReachListenersAndWebViews) {
  Harness h;
  std::vector<std::string> heard, delivered;
  // A listener receives only the payload, as JSON text, and only for its own event name.
  const auto id = h.app->listen("floating-window-changed", [&](const std::string& p) { heard.push_back(p); });
  h.app->set_event_sink([&](std::string_view event, const std::string& payload) -> Result<void> {
    delivered.push_back(std::string(event) + " " + payload);
    return {};
  });
  ASSERT_TRUE(h.app->emit("floating-window-changed", true));
  ASSERT_TRUE(h.app->emit("wireguard-info", nlohmann::json{{"status", true}}));
  // Ends the listener alone. The next emit still reaches the event sink, which is why delivered
  // gets a third entry and heard does not.
  h.app->unlisten(id);
  ASSERT_TRUE(h.app->emit("floating-window-changed", false));
  EXPECT_EQ(heard, std::vector<std::string>{"true"});
  EXPECT_EQ(delivered, (std::vector<std::string>{"floating-window-changed true", R"(wireguard-info {"status":true})",
                                                 "floating-window-changed false"}));
  // An error from the sink becomes the result of emit.
  h.app->set_event_sink([](std::string_view, const std::string&) -> Result<void> { return fail("window gone"); });
  EXPECT_EQ(h.app->emit("tunnel-status", true).error().message, "window gone");
}

TEST(Setup, RunsOnce) {
  int runs = 0;
  AppBuilder builder;
  builder.setup([&](App&) { ++runs; });
  auto app = std::move(*builder.build(std::make_shared<LoopExecutor>()));
  app->run_setup();
  app->run_setup();
  EXPECT_EQ(runs, 1);
}

// Keeps each record as one line of level, target and message, for comparison as text.
struct Collect final : log::Sink {
  std::vector<std::string> lines;
  void write(log::Level level, std::string_view target, std::string_view message) override {
    lines.push_back(fmt::format("{} {} {}", log::level_name(level), target, message));
  }
};

TEST(LogPlugin, WritesThePagesRecordsAtTheirLevel) {
  auto sink = std::make_shared<Collect>();
  AppBuilder builder;
  // With the threshold at info, the record of level 1 further down is dropped, yet its command
  // still succeeds.
  builder.plugin(std::make_unique<LogPlugin>(sink, log::Level::kInfo));
  Harness h(std::move(builder));
  const Caller own{h.main_view, true, true};
  EXPECT_TRUE(h.call("plugin:log|log", own, nlohmann::json{{"level", 5}, {"message", "boom"}}).ok);
  EXPECT_TRUE(h.call("plugin:log|log", own, nlohmann::json{{"level", 4}, {"message", "careful"}, {"location", "app.ts:3"}}).ok);
  EXPECT_TRUE(h.call("plugin:log|log", own, nlohmann::json{{"level", 1}, {"message", "trace only"}}).ok);
  // Level 5 comes out as ERROR and 4 as WARN. A location is appended to the target after a colon,
  // and without one the target is just "webview".
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"ERROR webview boom", "WARN webview:app.ts:3 careful"}));
  // A level outside the known ones is an argument error and not a record at some default level.
  auto bad = h.call("plugin:log|log", own, nlohmann::json{{"level", 9}, {"message", "x"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(bad.json, ::testing::HasSubstr("invalid args `level` for command `log`"));
  // Puts the logger back, so that later tests do not write into this test's sink.
  log::reset_sink();
}

}  // namespace
}  // namespace quolm::framework

#include <asio/steady_timer.hpp>
#include <future>

namespace quolm::framework {
namespace {

// Takes both arguments by reference, so the caller has to keep them alive until the result is set.
asio::awaitable<void> use_blocking_pool(Runtime& runtime, std::promise<std::pair<int, bool>>& done) {
  // Jobs are named: GCC 12 destroys a non-trivial temporary inside a co_await expression twice.
  auto job = [p = std::make_unique<int>(41)] { return *p + 1; };
  const int value = co_await runtime.run_blocking(std::move(job));
  bool ran = false;
  // A job without a result is the second case. It writes to a local of the coroutine, which stays
  // alive while the coroutine is suspended.
  auto mark = [&ran] { ran = true; };
  co_await runtime.run_blocking(std::move(mark));
  done.set_value({value, ran});
}

TEST(Runtime, BlockingJobsReturnTheirValueOnTheCallersExecutor) {
  Runtime runtime(2, 2);
  std::promise<std::pair<int, bool>> done;
  runtime.co_spawn("blocking", use_blocking_pool(runtime, done));
  // Blocks until the coroutine has set its result, which also keeps runtime and done alive for as
  // long as it uses them.
  const auto [value, ran] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(ran);
}

struct TimerState {
  std::unique_ptr<asio::steady_timer> timer;
};

TEST(App, StateBoundToTheRuntimeIsReleasedBeforeTheRuntime) {
  AppBuilder builder;
  auto app = std::move(*builder.build(std::make_shared<LoopExecutor>()));
  auto state = std::make_shared<TimerState>();
  // The timer is tied to the runtime's executor, and destroying it needs that executor to be still
  // alive.
  state->timer = std::make_unique<asio::steady_timer>(app->runtime().tasks());
  // Far longer than the test runs, so the wait is still pending when the app is destroyed.
  state->timer->expires_after(std::chrono::hours(1));
  state->timer->async_wait([state](std::error_code) {});  // the pending wait keeps the state alive
  app->state().manage(state);
  // From here on, only the app's registry and the pending handler hold the state, so its release
  // falls within the app's destruction.
  state.reset();
  app.reset();  // must not touch a destroyed executor (ASan)
}

}  // namespace
}  // namespace quolm::framework

namespace quolm::framework {
namespace {

TEST(LoopExecutor, RunReturnsAtOnceWhenTheConditionAlreadyHolds) {
  LoopExecutor loop;
  bool answered = false;
  loop.post([&] { answered = true; });
  // Runs the only closure, so the queue is empty and the condition already true when run is
  // called.
  loop.run_pending();
  loop.run([&] { return answered; });  // must not wait for another closure
  int ran = 0;
  loop.post([&] { ++ran; });
  loop.post([&] { ++ran; });
  // Both closures are queued before the call, and the loop must go on after the first one, when
  // ran is still 1.
  loop.run([&] { return ran == 2; });
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace quolm::framework
