// A session bus on which no Secret Service runs or can be started (run inside
// dbus-run-session with tests/tools/bus-without-secrets.conf): every call fails at once with a
// text that names what is missing, and stores nothing anywhere.
#include <gtest/gtest.h>

#include "platform/credential_store/credential_store.hpp"
#include "src/secure_storage/secret_commands.hpp"

namespace quolm::secure_storage {
namespace {

TEST(NoSecretService, EveryCommandFailsNamingTheMissingService) {
  auto store = platform::make_system_credential_store();
  const std::string want =
      "Couldn't access platform secure storage: no Secret Service (org.freedesktop.secrets) on the session bus";
  AccountInformation account;
  account.username = "user";
  account.bearer_token = "token";
  const auto check = [&](const char* name, const auto& result) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, want);
    EXPECT_EQ(result.error().code, static_cast<int>(platform::CredentialCode::kNoStorageAccess));
  };
  check("set", set_account_secret(*store, account));
  check("get", get_account_secret(*store));
  check("delete", delete_account_secret(*store));
  check("get wireguard", get_wireguard_secret(*store));
}

}  // namespace
}  // namespace quolm::secure_storage
