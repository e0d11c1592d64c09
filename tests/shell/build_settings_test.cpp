#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "custom-plugins/http/scope.hpp"
#include "manifest/permissions.hpp"
#include "src/ipc/logout/logout.hpp"

namespace quolm::shell {
namespace {

// The one API base URL of the build reaches the three places that name the provider: the
// manifest's fetch scope, the sign-out task and the interface's production build.
TEST(ProviderSetting, ManifestSignOutAndInterfaceAgree) {
  ::unsetenv("QUOLM_TEST_PROVIDER_API_BASE_URL");
  const std::string base = ipc::logout::provider_api_base_url();
  ASSERT_TRUE(base.starts_with("https://") && base.ends_with("/v3")) << base;

  const auto table = manifest::main_window_permissions(manifest::provider_hosts());
  const auto& lists = table.command_scopes.at(manifest::kFetchScope);
  std::vector<http::UrlPattern> allow, deny;
  for (const auto& entry : lists.allow) allow.push_back(*http::read_scope_entry(entry));
  for (const auto& entry : lists.deny) deny.push_back(*http::read_scope_entry(entry));
  auto admits = [&](const std::string& url) { return http::scope_allows(allow, deny, *http::Url::parse(url)); };
  for (const std::string path : {"/tokens", "/account", "/servers?x=1"}) EXPECT_TRUE(admits(base + path)) << path;
  EXPECT_FALSE(admits("https://provider.invalid/v3/tokens"));

  // Every API base the interface's bundles carry is this one.
  std::set<std::string> seen;
  const std::regex literal("\"(https://[^\"/]+/v3)\"");
  for (const auto& file : std::filesystem::recursive_directory_iterator(QUOLM_INTERFACE_DIST)) {
    if (file.path().extension() != ".js") continue;
    std::ifstream in(file.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) seen.insert((*it)[1]);
  }
  EXPECT_EQ(seen, std::set<std::string>{base});
}

}  // namespace
}  // namespace quolm::shell
