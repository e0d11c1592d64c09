// The Linux credential store while the keyring daemon is replaced under it: a real
// gnome-keyring that the test starts, kills and starts again on the same files, inside a private
// D-Bus session that cannot start one by itself (run through tests/tools/without-secret-service).
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "platform/credential_store/credential_store.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixture_process.hpp"

namespace quolm::platform {
namespace {

using namespace std::chrono_literals;

const CredentialName kAccount{"QuolmTest", "AccountInfo"};
const std::string kNoService =
    "Couldn't access platform secure storage: no Secret Service (org.freedesktop.secrets) on the session bus";

// The process that owns the Secret Service's name on the session bus; 0 when none does.
pid_t name_owner_pid() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 0;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// Starts an unlocked keyring daemon on this session's files (the same password each time, so a
// later one opens what an earlier one stored) and waits until it owns the name.
void start_keyring(testing::FixtureProcess& keyring) {
  testing::Launch launch;
  launch.argv = {"bash", "-c",
                 "exec gnome-keyring-daemon --foreground --unlock --components=secrets "
                 "< <(printf %s throwaway-test-password) >/dev/null 2>&1"};
  launch.ready_line = false;
  keyring.start(launch);
  ASSERT_TRUE(testing::eventually([&] { return name_owner_pid() == keyring.pid(); }, 20s))
      << "the new keyring never took the name";
}

std::unique_ptr<CredentialEntry> open(CredentialStore& store) {
  auto entry = store.open(kAccount);
  EXPECT_TRUE(entry);
  return entry ? std::move(*entry) : nullptr;
}

// A keyring that holds a record the store wrote through it.
class SecretServiceRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_keyring(keyring_));
    entry_ = open(*store_);
    ASSERT_TRUE(entry_->set_password("signed in"));
  }

  testing::FixtureProcess keyring_;
  std::unique_ptr<CredentialStore> store_ = make_system_credential_store();
  std::unique_ptr<CredentialEntry> entry_;
};

TEST_F(SecretServiceRestart, KeyringKilledAndStartedAgainAnswersTheNextCommand) {
  keyring_.kill();
  ASSERT_NO_FATAL_FAILURE(start_keyring(keyring_));

  auto read = entry_->get_password();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "signed in");
  ASSERT_TRUE(entry_->set_password("rewritten"));
  EXPECT_EQ(*open(*store_)->get_password(), "rewritten");
}

// While nothing owns the name every command says so; the first command after a new keyring
// took the name is answered by it.
TEST_F(SecretServiceRestart, KeyringStoppedFailsEveryCommandUntilAnotherOneComes) {
  keyring_.stop();
  ASSERT_TRUE(testing::eventually([] { return name_owner_pid() == 0; }, 20s));
  const auto gone = [](const char* name, const auto& result) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kNoService);
    EXPECT_EQ(result.error().code, static_cast<int>(CredentialCode::kNoStorageAccess));
  };
  gone("get", entry_->get_password());
  gone("set", entry_->set_password("lost"));
  gone("delete", entry_->delete_credential());

  ASSERT_NO_FATAL_FAILURE(start_keyring(keyring_));
  auto read = entry_->get_password();
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "signed in");
  ASSERT_TRUE(entry_->delete_credential());
  auto deleted = open(*store_)->get_password();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, "No matching entry found in secure storage");
}

}  // namespace
}  // namespace quolm::platform
