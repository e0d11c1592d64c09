// The credential queue over an in-memory store put behind faults: a store that stops answering
// (and later carries out what it had given up on), one that is replaced, one that throws.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "src/secure_storage/credential_queue.hpp"
#include "src/secure_storage/secret_commands.hpp"
#include "tests/fakes/memory_credential_store.hpp"
#include "tests/secure_storage/signed_in_account.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::secure_storage {
namespace {

using platform::FaultyStore;

constexpr std::string_view kNoEntry = "No matching entry found in secure storage";

class CredentialQueueTest : public ::testing::Test {
 protected:
  // Runs every posted job; what a job throws out of the queue is counted, and the run goes on.
  void run() {
    for (;;) {
      try {
        context_.restart();
        context_.run();
        return;
      } catch (...) {
        ++escaped;
      }
    }
  }

  // Queues a command and returns where its answer (the error text, or "ok:<what>") lands.
  template <class F>
  std::shared_ptr<std::optional<std::string>> post(F body) {
    auto answer = std::make_shared<std::optional<std::string>>();
    queue->post(context_.get_executor(), [answer, body](platform::CredentialStore& store) { *answer = body(store); });
    return answer;
  }

  static std::string get_account(platform::CredentialStore& store) {
    auto got = get_account_secret(store);
    return got ? "ok:" + got->bearer_token.value_or("") : got.error().message;
  }
  static std::string set_account(platform::CredentialStore& store, const std::string& token) {
    auto set = set_account_secret(store, signed_in_account(token));
    return set ? "ok:set" : set.error().message;
  }
  static std::string delete_account(platform::CredentialStore& store) {
    auto deleted = delete_account_secret(store);
    return deleted ? "ok:deleted" : deleted.error().message;
  }
  std::string get_account_now() {
    auto answer = post(&get_account);
    run();
    return answer->value_or("no answer");
  }
  // The token in the memory store's account record, or "none".
  std::string stored_token() {
    auto it = memory.secrets.find(account_credential_name().target());
    if (it == memory.secrets.end()) return "none";
    auto record = parse_account_information(it->second);
    return record ? record->bearer_token.value_or("") : "unreadable";
  }
  void restart_program() {
    queue.reset();
    queue = std::make_unique<CredentialQueue>(faulty, pending_file);
  }

  testing::TempDir dir;
  std::filesystem::path pending_file = dir / std::string(kPendingCredentialDeletesFile);
  platform::MemoryStore memory;
  FaultyStore faulty{memory};
  std::unique_ptr<CredentialQueue> queue = std::make_unique<CredentialQueue>(faulty, pending_file);
  int escaped = 0;

 private:
  asio::io_context context_;
};

// Twelve reads, a delete and a write queued behind a store that stopped answering cost one
// time-out: the others fail at once with its text. A command queued later asks the store again;
// the delete that was asked for is done once the store answers, the write is not.
TEST_F(CredentialQueueTest, CommandsWaitingBehindATimeOutFailAtOnceWithItsText) {
  ASSERT_TRUE(set_account_secret(memory, signed_in_account("REVOKED")));
  faulty.fault = FaultyStore::Fault::kNoAnswer;
  std::vector<std::shared_ptr<std::optional<std::string>>> answers;
  for (int i = 0; i < 12; ++i) answers.push_back(post(&get_account));
  answers.push_back(post(&delete_account));
  answers.push_back(post([](platform::CredentialStore& store) { return set_account(store, "T"); }));
  run();
  EXPECT_EQ(faulty.asked, 1);
  for (const auto& answer : answers) EXPECT_EQ(answer->value_or("no answer"), FaultyStore::kNoAnswerText);

  EXPECT_EQ(get_account_now(), FaultyStore::kNoAnswerText);
  EXPECT_EQ(faulty.asked, 2);
  faulty.resume();
  EXPECT_EQ(get_account_now(), kNoEntry);
  EXPECT_EQ(stored_token(), "none");
}

// A write reported as failed that the store carries out later is undone before the next
// command: the record is what the program reported, the one before the write.
TEST_F(CredentialQueueTest, GivenUpWriteThatLandsLaterIsUndoneBeforeTheNextCommand) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the account token stored before the write
    bool lands;                         // the store carries the write out on resume
    std::string want_get;
  };
  const Case cases[] = {
      {"no record before, the write lands", std::nullopt, true, std::string(kNoEntry)},
      {"a record before, the write lands", "OLD", true, "ok:OLD"},
      {"a record before, the store was replaced", "OLD", false, "ok:OLD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory.secrets.clear();
    restart_program();
    if (c.before) {
      ASSERT_TRUE(set_account_secret(memory, signed_in_account(*c.before)));
    }
    EXPECT_EQ(get_account_now(), c.before ? "ok:" + *c.before : std::string(kNoEntry));

    faulty.fault = FaultyStore::Fault::kNoAnswer;
    auto set = post([](platform::CredentialStore& store) { return set_account(store, "NEW"); });
    run();
    EXPECT_EQ(set->value_or("no answer"), FaultyStore::kNoAnswerText);
    faulty.resume(c.lands);

    EXPECT_EQ(get_account_now(), c.want_get);
    EXPECT_EQ(stored_token(), c.before.value_or("none"));
  }

  // A write the shared checks refuse never reaches the store: a definite failure, nothing owed
  // (a record another client removes meanwhile is not written back).
  auto refused = post([](platform::CredentialStore& store) { return set_account(store, std::string(3000, 'x')); });
  run();
  EXPECT_NE(refused->value_or("ok:set"), "ok:set");
  memory.secrets.clear();
  EXPECT_EQ(get_account_now(), kNoEntry);
  EXPECT_EQ(stored_token(), "none");
}

// A delete that never reached a store that answers (a hung keyring, then a new one) is done
// once the store answers, before the next command; across a restart it is done by the first
// command of the next run. A later successful write of the record supersedes it.
TEST_F(CredentialQueueTest, DeleteThatCouldNotBeDoneIsDoneOnceTheStoreAnswersEvenAfterARestart) {
  ASSERT_TRUE(set_account_secret(memory, signed_in_account("REVOKED")));
  faulty.fault = FaultyStore::Fault::kNoAnswer;
  auto deleted = post(&delete_account);
  run();
  EXPECT_EQ(deleted->value_or("no answer"), FaultyStore::kNoAnswerText);
  faulty.resume(/*lands=*/false);
  EXPECT_EQ(stored_token(), "REVOKED");
  EXPECT_EQ(get_account_now(), kNoEntry);
  EXPECT_FALSE(std::filesystem::exists(pending_file));

  // The program ends while the delete is owed; the next run's first read finds no record.
  ASSERT_TRUE(set_account_secret(memory, signed_in_account("REVOKED")));
  faulty.fault = FaultyStore::Fault::kNoAnswer;
  deleted = post(&delete_account);
  run();
  ASSERT_TRUE(std::filesystem::exists(pending_file));
  std::stringstream listed;
  listed << std::ifstream(pending_file).rdbuf();
  EXPECT_EQ(listed.str().find("REVOKED"), std::string::npos);
  faulty.resume(/*lands=*/false);
  restart_program();
  EXPECT_EQ(get_account_now(), kNoEntry);
  EXPECT_EQ(stored_token(), "none");
  EXPECT_FALSE(std::filesystem::exists(pending_file));

  // Owed delete, then a sign-in that writes the record again: the write is what stays.
  ASSERT_TRUE(set_account_secret(memory, signed_in_account("REVOKED")));
  faulty.fault = FaultyStore::Fault::kNoAnswer;
  deleted = post(&delete_account);
  run();
  faulty.resume(/*lands=*/false);
  auto set = post([](platform::CredentialStore& store) { return set_account(store, "FRESH"); });
  run();
  EXPECT_EQ(set->value_or("no answer"), "ok:set");
  restart_program();
  EXPECT_EQ(get_account_now(), "ok:FRESH");
}

// Whatever a job or the store throws, every command is answered and the queue goes on.
TEST_F(CredentialQueueTest, AnythingThrownLeavesTheQueueRunning) {
  auto first = post([](platform::CredentialStore&) -> std::string { throw 7; });
  auto second = post(&get_account);
  run();
  EXPECT_FALSE(first->has_value());
  EXPECT_EQ(second->value_or("no answer"), kNoEntry);
  EXPECT_EQ(escaped, 0);

  faulty.fault = FaultyStore::Fault::kThrow;
  auto thrown = post(&get_account);
  auto next = post(&get_account);
  run();
  EXPECT_EQ(thrown->value_or("no answer"), "Platform secure storage failure: unexpected failure");
  EXPECT_EQ(next->value_or("no answer"), "Platform secure storage failure: unexpected failure");
  faulty.fault = FaultyStore::Fault::kNone;
  EXPECT_EQ(get_account_now(), kNoEntry);
  EXPECT_EQ(escaped, 0);
}

}  // namespace
}  // namespace quolm::secure_storage
