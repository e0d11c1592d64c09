// The Linux credential store against a real Secret Service (gnome-keyring in a private
// D-Bus session: run through tests/tools/with-keyring).
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "platform/credential_store/credential_store.hpp"
#include "tests/secure_storage/keyring_process.hpp"

namespace quolm::platform {
namespace {

using namespace std::chrono_literals;

const CredentialName kAccount{"QuolmTest", "AccountInfo"};
const CredentialName kWireguard{"QuolmTest", "WireGuardDefault"};

// Writes raw bytes the way another program could, under the store's own attributes.
void store_raw(const CredentialName& name, std::string_view bytes) {
  static const SecretSchema schema = {
      "com.halvorn.QuolmVPN.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(name.service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(name.user.c_str()));
  GError* error = nullptr;
  secret_service_store_sync(nullptr, &schema, attributes, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error);
  g_hash_table_unref(attributes);
  secret_value_unref(value);
  ASSERT_EQ(error, nullptr) << error->message;
}

// Number of items of any lock state that carry the test names.
int item_count(const CredentialName& name) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(name.service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(name.user.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

// Locks the default collection from another process, as the desktop would, so this process's
// libsecret caches learn it only from the service.
void lock_default_collection() {
  ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" "
                        ">/dev/null"),
            0);
}

std::unique_ptr<CredentialEntry> open(CredentialStore& store, const CredentialName& name) {
  auto entry = store.open(name);
  EXPECT_TRUE(entry);
  return entry ? std::move(*entry) : nullptr;
}

TEST(SecretServiceStore, StoresReplacesAndDeletes) {
  auto store = make_system_credential_store();
  auto entry = open(*store, kAccount);

  auto missing = entry->get_password();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No matching entry found in secure storage");
  EXPECT_EQ(missing.error().code, static_cast<int>(CredentialCode::kNoEntry));

  ASSERT_TRUE(entry->set_password(R"({"a":"å €"})"));
  EXPECT_EQ(*entry->get_password(), R"({"a":"å €"})");
  ASSERT_TRUE(entry->set_password("second"));
  EXPECT_EQ(*entry->get_password(), "second");
  EXPECT_EQ(item_count(kAccount), 1) << "a write replaces, never adds";

  // A fresh entry reads the same credential: nothing lives in the entry object.
  EXPECT_EQ(*open(*store, kAccount)->get_password(), "second");

  ASSERT_TRUE(entry->delete_credential());
  auto again = entry->delete_credential();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "No matching entry found in secure storage");
}

TEST(SecretServiceStore, EntriesAreIndependent) {
  auto store = make_system_credential_store();
  auto account = open(*store, kAccount);
  auto wireguard = open(*store, kWireguard);
  ASSERT_TRUE(account->set_password("account"));
  ASSERT_TRUE(wireguard->set_password("wireguard"));
  ASSERT_TRUE(wireguard->delete_credential());
  EXPECT_EQ(*account->get_password(), "account");
  ASSERT_TRUE(wireguard->set_password("wireguard"));
  ASSERT_TRUE(account->delete_credential());
  EXPECT_EQ(*wireguard->get_password(), "wireguard");
}

TEST(SecretServiceStore, RefusedWriteKeepsTheOldSecret) {
  auto store = make_system_credential_store();
  auto entry = open(*store, kWireguard);
  ASSERT_TRUE(entry->set_password(std::string(1280, 'x')));
  auto refused = entry->set_password(std::string(1281, 'y'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(*entry->get_password(), std::string(1280, 'x'));
}

TEST(SecretServiceStore, SecretThatIsNotTextIsReportedAndCanBeDeleted) {
  store_raw(kAccount, std::string_view("\xFF\xFE{\x00", 4));
  auto store = make_system_credential_store();
  auto entry = open(*store, kAccount);
  auto read = entry->get_password();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Data is not UTF-8 encoded");
  EXPECT_TRUE(entry->delete_credential());
  EXPECT_EQ(item_count(kAccount), 0);
}

TEST(SecretServiceStore, LockedKeyringIsToldApartFromAbsentAndLosesNothing) {
  auto store = make_system_credential_store(CredentialStoreOptions{1500ms});
  auto entry = open(*store, kAccount);
  ASSERT_TRUE(entry->set_password("kept"));
  lock_default_collection();

  const std::string locked = "Couldn't access platform secure storage: the keyring is locked";
  auto read = entry->get_password();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, locked);

  auto deleted = entry->delete_credential();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, locked);
  EXPECT_EQ(item_count(kAccount), 1);

  // Writing would need an unlock prompt that nobody can answer here: it must come back, failed.
  const auto started = std::chrono::steady_clock::now();
  auto written = entry->set_password("new");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, static_cast<int>(CredentialCode::kNoStorageAccess)) << written.error().message;
  EXPECT_LT(took, 10s);
  EXPECT_EQ(item_count(kAccount), 1);
}

// A keyring stopped (SIGSTOP) answers nothing: every call gives up at the time-out with a text
// naming the Secret Service, and once it runs again it holds what it held before, the write
// that gave up included (it never reached the keyring).
TEST(SecretServiceStore, StoppedKeyringCostsTheTimeOutAndKeepsWhatItHeld) {
  // Only the calls made while it is stopped are held to the short time-out: the record is
  // written with time to spare, so a busy machine cannot fail the set-up.
  auto patient = make_system_credential_store();
  ASSERT_TRUE(open(*patient, kAccount)->set_password("signed in"));
  auto store = make_system_credential_store(CredentialStoreOptions{300ms});
  auto entry = open(*store, kAccount);
  const pid_t keyring = keyring_pid();
  ASSERT_GT(keyring, 0);
  ASSERT_EQ(::kill(keyring, SIGSTOP), 0);

  const std::string silent = "Couldn't access platform secure storage: the Secret Service did not answer within 300 ms";
  auto read = entry->get_password();
  auto written = entry->set_password("another");
  auto deleted = entry->delete_credential();
  ::kill(keyring, SIGCONT);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, silent);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, silent);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, silent);

  // What the keyring does with the calls it finds queued is done once this read is answered.
  auto again = make_system_credential_store(CredentialStoreOptions{5000ms});
  auto after = open(*again, kAccount)->get_password();
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, "signed in");
  EXPECT_EQ(item_count(kAccount), 1);
}

}  // namespace
}  // namespace quolm::platform
