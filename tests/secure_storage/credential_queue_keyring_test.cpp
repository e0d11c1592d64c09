// The credential queue over the real Secret Service (gnome-keyring in a private session, run
// through tests/tools/with-keyring), with the keyring stopped and resumed under it.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <optional>

#include "src/secure_storage/credential_queue.hpp"
#include "src/secure_storage/secret_commands.hpp"
#include "tests/secure_storage/keyring_process.hpp"
#include "tests/secure_storage/signed_in_account.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::secure_storage {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoEntry = "No matching entry found in secure storage";
// Long enough for a loaded machine's first call (it opens the session); a stopped keyring costs it.
constexpr auto kTimeOut = 2000ms;
constexpr std::string_view kNoAnswer =
    "Couldn't access platform secure storage: the Secret Service did not answer within 2000 ms";

// One run of the program's store object and its queue.
class ProgramRun {
 public:
  explicit ProgramRun(const std::filesystem::path& pending)
      : store_(platform::make_system_credential_store(platform::CredentialStoreOptions{kTimeOut})),
        queue_(*store_, pending) {}

  // Runs one command to its end; the answer is "ok:<token>", "ok" or the error text.
  template <class F>
  std::string command(F body) {
    std::string answer = "no answer";
    queue_.post(context_.get_executor(), [&](platform::CredentialStore& store) { answer = body(store); });
    context_.restart();
    context_.run();
    return answer;
  }
  std::string get() {
    return command([](platform::CredentialStore& store) {
      auto got = get_account_secret(store);
      return got ? "ok:" + got->bearer_token.value_or("") : got.error().message;
    });
  }
  std::string set(std::string token) {
    return command([&](platform::CredentialStore& store) {
      auto set = set_account_secret(store, signed_in_account(token));
      return set ? std::string("ok") : set.error().message;
    });
  }
  std::string remove() {
    return command([](platform::CredentialStore& store) {
      auto deleted = delete_account_secret(store);
      return deleted ? std::string("ok") : deleted.error().message;
    });
  }

 private:
  std::unique_ptr<platform::CredentialStore> store_;
  asio::io_context context_;
  CredentialQueue queue_;
};

// What another client reads: the keyring's own state, through a store object of its own.
std::string keyring_holds() {
  auto store = platform::make_system_credential_store();
  auto entry = open_account_entry(*store);
  auto text = (*entry)->get_password();
  if (!text) return text.error().message;
  auto record = parse_account_information(*text);
  return record ? "ok:" + record->bearer_token.value_or("") : "unreadable";
}

class CredentialQueueKeyring : public ::testing::Test {
 protected:
  CredentialQueueKeyring() {
    (void)(*open_account_entry(*platform::make_system_credential_store()))->delete_credential();
  }
  ~CredentialQueueKeyring() override {
    if (keyring > 0) ::kill(keyring, SIGCONT);
  }

  testing::TempDir dir;
  std::filesystem::path pending = dir / std::string(kPendingCredentialDeletesFile);
  pid_t keyring = platform::keyring_pid();
};

// The keyring is stopped the moment the write's CreateItem reaches the bus: the program reports
// the time-out, and the keyring stores the record once it runs again. The next command finds the
// record as the program reported it: the one before the write.
TEST_F(CredentialQueueKeyring, WriteThatGaveUpAndLandedIsUndoneBeforeTheNextCommand) {
  ASSERT_GT(keyring, 0);
  struct Case {
    const char* name;
    std::optional<std::string> before;
  };
  for (const Case& c : {Case{"no record before", std::nullopt}, Case{"a record before", "OLD"}}) {
    SCOPED_TRACE(c.name);
    ProgramRun run(pending);
    if (c.before) {
      ASSERT_EQ(run.set(*c.before), "ok");
    } else {
      ASSERT_EQ(run.remove(), kNoEntry);
    }
    {
      platform::StopKeyringOnCall stop(keyring, "CreateItem");
      const std::string written = run.set("NEW");
      ASSERT_TRUE(stop.stopped());
      EXPECT_EQ(written, kNoAnswer);
    }
    ASSERT_EQ(::kill(keyring, SIGCONT), 0);
    ASSERT_EQ(keyring_holds(), "ok:NEW");  // the give-up landed

    EXPECT_EQ(run.get(), c.before ? "ok:" + *c.before : std::string(kNoEntry));
    EXPECT_EQ(keyring_holds(), c.before ? "ok:" + *c.before : std::string(kNoEntry));
  }
}

// A sign-out's delete that the stopped keyring never carried out is finished by the next run of
// the program's store object, before its first read.
TEST_F(CredentialQueueKeyring, DeleteThatNeverCompletedIsFinishedBeforeTheNextRunsFirstRead) {
  ASSERT_GT(keyring, 0);
  {
    ProgramRun run(pending);
    ASSERT_EQ(run.set("REVOKED"), "ok");
    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    EXPECT_EQ(run.remove(), kNoAnswer);
    ASSERT_EQ(::kill(keyring, SIGCONT), 0);
  }
  ASSERT_EQ(keyring_holds(), "ok:REVOKED");
  ASSERT_TRUE(std::filesystem::exists(pending));

  ProgramRun next(pending);
  EXPECT_EQ(next.get(), kNoEntry);
  EXPECT_EQ(keyring_holds(), kNoEntry);
  EXPECT_FALSE(std::filesystem::exists(pending));
}

}  // namespace
}  // namespace quolm::secure_storage
