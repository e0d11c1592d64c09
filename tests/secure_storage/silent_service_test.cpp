// A Secret Service that never answers (tests/fixtures/silent_secret_service, run inside a
// private D-Bus session): every call gives up at the time-out, and the caller's own main loop
// is never entered meanwhile.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>

#include "platform/credential_store/credential_store.hpp"
#include "tests/support/fixture_process.hpp"

namespace quolm::platform {
namespace {

using namespace std::chrono_literals;

TEST(SilentSecretService, EveryCallGivesUpAtTheTimeOutWithoutEnteringTheCallersLoop) {
  testing::FixtureProcess service;
  service.start({QUOLM_SILENT_SECRET_SERVICE});
  auto store = make_system_credential_store(CredentialStoreOptions{300ms});
  auto entry = store->open({"QuolmTest", "AccountInfo"});
  ASSERT_TRUE(entry);

  // Stands for the UI loop's work: it must not run inside a credential call.
  bool ui_work_ran = false;
  g_idle_add(
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &ui_work_ran);

  const std::string want = "Couldn't access platform secure storage: the Secret Service did not answer within 300 ms";
  const auto check = [&](const char* name, auto call) {
    SCOPED_TRACE(name);
    const auto started = std::chrono::steady_clock::now();
    const auto result = call();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, want);
    EXPECT_EQ(result.error().code, static_cast<int>(CredentialCode::kNoStorageAccess));
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
  };
  check("get", [&] { return (*entry)->get_password(); });
  check("set", [&] { return (*entry)->set_password("x"); });
  check("delete", [&] { return (*entry)->delete_credential(); });
  EXPECT_FALSE(ui_work_ran);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(ui_work_ran);
}

}  // namespace
}  // namespace quolm::platform
