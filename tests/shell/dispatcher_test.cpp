/*
 * Drives command_dispatcher through a whole framework::App: a test builds an invoke, hands it to
 * the app and reads the JSON answer given to its callback. Main-thread work waits in one
 * LoopExecutor that moves only when the test runs it, so a test decides when queued answers can
 * arrive. Task commands are checked by blocking the only task thread, credential commands by
 * stores that wait or throw. The stores and services are used by reference and have to outlive the
 * app that reaches them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "src/dispatcher.hpp"
#include "src/ipc/logout/logout.hpp"
#include "tests/fakes/memory_credential_store.hpp"
#include "tests/support/eventually.hpp"

namespace quolm::shell {
namespace {

using nlohmann::json;

// An application whose invoke handler is the dispatcher, a runtime with one task thread that a
// test can hold, and a recorded answer per invoke.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::AppBuilder builder;
    // With a single task thread, one blocked job is enough to stop all tasks.
    builder.runtime_threads(1, 1);
    builder.invoke_handler([this](framework::Invoke& invoke) { return command_dispatcher(invoke, services_); });
    app_ = std::move(*builder.build(main_));
    app_->set_event_sink([this](std::string_view event, const std::string&) -> Result<void> {
      std::lock_guard lock(mutex_);
      events_.emplace_back(event);
      return {};
    });
  }
  // Matters when a failed assertion ends a test with the thread still held; otherwise it does
  // nothing.
  void TearDown() override { release_tasks(); }

  // For a refused command, value holds the error text as a JSON string.
  struct Answer {
    bool ok;
    json value;
  };

  // Invokes from the main window's own page. Returns whether the answer had arrived when the
  // router returned (the main thread's queue is not run in between).
  bool invoke(const std::string& command, framework::InvokeBody body) {
    // The slot is shared between answers_ and the callback, so an answer that arrives after
    // invoke() has returned still has a place to go.
    auto answer = std::make_shared<std::optional<Answer>>();
    answers_.push_back(answer);
    framework::Caller caller{std::make_shared<framework::Webview>("main", "main"), true, true};
    app_->handle_invoke(app_->make_invoke(command, std::move(body), caller, [answer](framework::InvokeResponse r) {
      *answer = Answer{r.ok, json::parse(r.json)};
    }));
    // The queue is run once before the slot is read, so an answer already posted to the main
    // thread counts as arrived, while one that depends on a held task does not.
    main_->run_pending();
    return answer->has_value();
  }
  // Runs the main thread's queue until the last invoke is answered.
  Answer wait_answer() {
    EXPECT_TRUE(testing::eventually(
        [&] {
          main_->run_pending();
          return answers_.back()->has_value();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(2)))
        << "no answer";
    return answers_.back()->value_or(Answer{false, "no answer"});
  }
  // Occupies the runtime's only task thread until release_tasks().
  void hold_tasks() {
    // A promise can be fulfilled only once, so each hold needs a new one. Call release_tasks()
    // before holding again.
    gate_ = std::promise<void>();
    asio::post(app_->runtime().tasks(), [f = gate_.get_future().share()] { f.wait(); });
    held_ = true;
  }
  void release_tasks() {
    // held_ keeps a second call from fulfilling the same promise twice, which would throw.
    if (held_) gate_.set_value();
    held_ = false;
  }
  // The result refers to `store` and does not own it. The logout services are left at their
  // defaults, and the path callback hands out the fixed path /nonexistent.
  static CommandServices services_over(platform::CredentialStore& store) {
    return {store, ipc::logout::LogoutServices{}, [] { return Result<std::filesystem::path>("/nonexistent"); }};
  }
  // A second application whose commands reach `services`, with two blocking threads.
  std::unique_ptr<framework::App> app_over(const CommandServices& services) {
    // The handler keeps a reference to `services`, so callers declare them before the app, which
    // is then destroyed first. This app shares main_ with the fixture's own, so running that queue
    // serves both.
    framework::AppBuilder builder;
    // With two blocking threads, two credential calls could overlap if nothing else kept them in
    // line, so an order seen in a test does not come from a lack of threads.
    builder.runtime_threads(1, 2);
    builder.invoke_handler([&services](framework::Invoke& invoke) { return command_dispatcher(invoke, services); });
    return std::move(*builder.build(main_));
  }
  std::vector<std::string> events() {
    // Returns a copy made under the lock, as the sink may be adding an event from another thread.
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::shared_ptr<framework::LoopExecutor> main_ = std::make_shared<framework::LoopExecutor>();
  platform::MemoryStore store_;
  // Built from store_, so it has to stay below it, and above app_, whose handler uses it.
  CommandServices services_ = services_over(store_);
  std::unique_ptr<framework::App> app_;
  std::vector<std::shared_ptr<std::optional<Answer>>> answers_;
  std::promise<void> gate_;
  bool held_ = false;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The set of names drops duplicates, so its size matching the table's 25 shows that the names are
// distinct. The length limits are inclusive: "resolve_host" has exactly 12 characters.
TEST(CommandTable, HoldsTheTwentyFiveCommandsSixOnTheCredentialQueue) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 25u);
  std::set<std::string_view> names;
  std::set<std::string_view> on_queue;
  for (const auto& command : table) {
    names.insert(command.name);
    if (command.runs == Runs::kCredentialQueue) on_queue.insert(command.name);
    EXPECT_GE(command.name.size(), 12u) << command.name;
    EXPECT_LE(command.name.size(), 30u) << command.name;
  }
  EXPECT_EQ(names.size(), 25u);
  EXPECT_EQ(on_queue,
            (std::set<std::string_view>{"get_account_secret", "set_account_secret", "delete_account_secret",
                                        "get_wireguard_secret", "set_wireguard_secret", "delete_wireguard_secret"}));
}

// Names have to match exactly, with no trimming, case folding or prefix matching. The refusal is
// there after one pass of the main queue, so no task is involved, and it repeats the name
// unchanged: the empty name gives "Command  not found" with two spaces.
TEST_F(DispatcherTest, NearMissesAreNotFoundAndChangeNothing) {
  for (const std::string name : {"Ping_Service", "ping_service ", " ping_service", "ping_servic", "ping_service\n",
                                 "open_network_extension_settings", "get_account_secrets", "GET_ACCOUNT_SECRET",
                                 "plugin_ping_service", ""}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(invoke(name, json{{"account", json::object()}}));
    const auto answer = wait_answer();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json(fmt::format("Command {} not found", name)));
  }
  EXPECT_EQ(store_.opens, 0);
  EXPECT_TRUE(events().empty());
}

// The nineteen task commands answer only once their task has run, which cannot happen while the
// runtime's only task thread is held.
TEST_F(DispatcherTest, TaskCommandsAnswerAsTasks) {
  // The arguments are an empty object, so a command such as logout_cleanup is going to be refused
  // for its missing token, yet even that refusal must not arrive while the thread is held. What
  // the answer says is not looked at here.
  for (const auto& command : command_table()) {
    if (command.runs != Runs::kTask) continue;
    SCOPED_TRACE(command.name);
    hold_tasks();
    EXPECT_FALSE(invoke(std::string(command.name), json::object()));
    // Released and answered within the same round, so the next hold starts with the earlier
    // command finished.
    release_tasks();
    (void)wait_answer();
  }
}

// A credential store that keeps every call waiting until the test opens its gate (a stopped
// keyring), and records the order in which the calls reached it.
class GatedStore final : public platform::CredentialStore {
 public:
  // The future is shared because each call waits on the same gate; once opened, it stays open for
  // later calls.
  explicit GatedStore(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  // Opening neither waits nor is recorded; only the entry's get, set and delete pass through
  // reach(). The entry keeps a reference to this store, which has to outlive it.
  Result<std::unique_ptr<platform::CredentialEntry>> open_entry(const platform::CredentialName& name) override {
    return std::unique_ptr<platform::CredentialEntry>(std::make_unique<Entry>(*this, name.user));
  }

 private:
  class Entry final : public platform::CredentialEntry {
   public:
    Entry(GatedStore& store, std::string user) : store_(store), user_(std::move(user)) {}
    Result<std::string> get_password() override {
      store_.reach("get " + user_);
      return fail(platform::CredentialCode::kNoEntry, std::string(platform::credential_texts::kNoEntry));
    }
    Result<void> delete_credential() override {
      store_.reach("delete " + user_);
      return {};
    }

   protected:
    Result<void> write_password(std::string_view) override {
      store_.reach("set " + user_);
      return {};
    }

   private:
    GatedStore& store_;
    std::string user_;
  };

  void reach(std::string call) {
    // Waits before taking the lock, so calls() can still be read while a call is held. A call is
    // recorded after it passes the gate, so calls waiting side by side would be recorded in no
    // fixed order.
    gate_.wait();
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::shared_future<void> gate_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// While the store keeps its calls waiting, the main thread goes on with its own work; the calls
// then reach the store one at a time in the order the page sent them, and each is answered.
TEST_F(DispatcherTest, CredentialCommandsWaitOffTheMainThreadInArrivalOrder) {
  std::promise<void> gate;
  GatedStore store(gate.get_future().share());
  CommandServices services = services_over(store);
  auto app = app_over(services);
  framework::Caller caller{std::make_shared<framework::Webview>("main", "main"), true, true};
  // A complete record, so that the set command gets past argument reading and reaches the store.
  const json account = {{"username", "u"},
                        {"id", "1"},
                        {"device_name", "d"},
                        {"bearer_token", nullptr},
                        {"account_created_at", 1},
                        {"account_expires_at", 2},
                        {"ips", {{"allocated", 1}, {"available", 2}}},
                        {"is_active", true}};
  // Account and WireGuard commands are mixed, so the order must hold across both credentials and
  // not just within one.
  const std::vector<std::pair<std::string, json>> sent = {
      {"get_account_secret", json::object()},
      {"get_wireguard_secret", json::object()},
      {"delete_account_secret", json::object()},
      {"set_account_secret", json{{"account", account}}},
  };
  std::vector<std::string> answered;
  for (const auto& [command, body] : sent) {
    // The list has no lock: it relies on answers being delivered while this thread runs main_.
    app->handle_invoke(app->make_invoke(
        command, body, caller, [&answered, command](framework::InvokeResponse) { answered.push_back(command); }));
  }
  bool main_work_ran = false;
  // Posted behind whatever the four invokes queued. If a credential call ran on this thread it
  // would wait for a gate that is opened only further down, and the test would hang here.
  main_->post([&] { main_work_ran = true; });
  main_->run_pending();
  EXPECT_TRUE(main_work_ran);
  EXPECT_TRUE(answered.empty());

  gate.set_value();
  // The deadline turns a missing answer into a failed comparison below instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answered.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    main_->run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(answered, (std::vector<std::string>{"get_account_secret", "get_wireguard_secret", "delete_account_secret",
                                                "set_account_secret"}));
  // The second word is the user part of the credential's name, not the username "u" in the
  // account.
  EXPECT_EQ(store.calls(), (std::vector<std::string>{"get AccountInfo", "get WireGuardDefault", "delete AccountInfo",
                                                     "set AccountInfo"}));
}

// A store that throws what is no std::exception still leaves every credential command answered,
// and the commands after it run.
TEST_F(DispatcherTest, CredentialCommandsAreAnsweredWhateverTheStoreThrows) {
  platform::MemoryStore memory;
  platform::FaultyStore store(memory);
  // Makes the wrapper throw instead of passing calls on to the memory store.
  store.fault = platform::FaultyStore::Fault::kThrow;
  CommandServices services = services_over(store);
  auto app = app_over(services);
  framework::Caller caller{std::make_shared<framework::Webview>("main", "main"), true, true};
  std::vector<std::pair<bool, json>> answered;
  // Both commands are sent before either answer is awaited, so the second answer shows that the
  // queue goes on after a throw.
  for (const char* command : {"get_account_secret", "delete_wireguard_secret"}) {
    app->handle_invoke(app->make_invoke(command, json::object(), caller, [&answered](framework::InvokeResponse r) {
      answered.emplace_back(r.ok, json::parse(r.json));
    }));
  }
  EXPECT_TRUE(testing::eventually(
      [&] {
        main_->run_pending();
        return answered.size() == 2;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(2)));
  // The thrown object carries no message that could be read, so the page gets a fixed text, the
  // same for both commands.
  const std::pair<bool, json> failed{false, "Platform secure storage failure: unexpected failure"};
  EXPECT_EQ(answered, (std::vector<std::pair<bool, json>>{failed, failed}));
}

// Arguments are judged before the command's body runs, on the credential queue as well as in
// tasks, and the refusal names the argument, the command and the reason.
TEST_F(DispatcherTest, ArgumentsThatCannotBeReadAreRejectedBeforeTheBody) {
  struct Case {
    std::string command;
    framework::InvokeBody body;
    std::string want;
  };
  // Arguments are read in order and the first that fails is reported. For logout_cleanup an empty
  // object is refused for `token`; with a token given, reading goes on and `ip_id` 5 is refused
  // for its type.
  const std::vector<Case> cases = {
      {"set_account_secret", json::object(),
       "invalid args `account` for command `set_account_secret`: command set_account_secret missing required key account"},
      {"set_wireguard_secret", std::vector<std::uint8_t>{1, 2},
       "invalid args `config` for command `set_wireguard_secret`: command set_wireguard_secret expected a value for "
       "key config but the IPC call used a bytes payload"},
      {"set_account_secret", json{{"account", 7}},
       "invalid args `account` for command `set_account_secret`: invalid type: integer `7`, expected struct "
       "AccountInformation"},
      {"set_kill_switch", json{{"status", "yes"}},
       "invalid args `status` for command `set_kill_switch`: invalid type: string \"yes\", expected a boolean"},
      {"logout_cleanup", json::object(),
       "invalid args `token` for command `logout_cleanup`: command logout_cleanup missing required key token"},
      {"logout_cleanup", json{{"token", "t"}, {"ip_id", 5}},
       "invalid args `ip_id` for command `logout_cleanup`: invalid type: integer `5`, expected a string"},
      {"resolve_host", json{{"host", nullptr}},
       "invalid args `host` for command `resolve_host`: invalid type: null, expected a string"},
      {"set_wireguard_configuration", json{{"config", "x"}},
       "invalid args `config` for command `set_wireguard_configuration`: invalid type: string \"x\", expected struct "
       "WireGuardConfiguration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The return value is ignored because the commands differ in where they run, and so in when
    // the answer arrives.
    invoke(c.command, c.body);
    const auto answer = wait_answer();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json(c.want));
  }
  EXPECT_EQ(store_.writes, 0);
  // set_wireguard_configuration's body never ran: it would have sent "wireguard-error".
  EXPECT_TRUE(events().empty());
}

// Follows one record through the memory store: what is read back equals the JSON that was sent,
// field for field. Each step depends on the one before it, so each answer is awaited before the
// next command is sent.
TEST_F(DispatcherTest, CredentialCommandsCarryTheBodysAnswers) {
  const json account = {{"username", "u"},     {"id", "1"},   {"device_name", "d"},
                        {"bearer_token", "b"}, {"account_created_at", 1}, {"account_expires_at", 2},
                        {"ips", {{"allocated", 1}, {"available", 2}}}, {"is_active", true}};
  invoke("set_account_secret", json{{"account", account}});
  EXPECT_EQ(wait_answer().value, json(true));
  invoke("get_account_secret", json::object());
  EXPECT_EQ(wait_answer().value, account);
  invoke("delete_account_secret", json::object());
  EXPECT_EQ(wait_answer().value, json(true));
  // The record is already gone, so a second delete is an error and not a repeated `true`.
  invoke("delete_account_secret", json::object());
  const auto gone = wait_answer();
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, json(std::string(platform::credential_texts::kNoEntry)));
}

}  // namespace
}  // namespace quolm::shell
