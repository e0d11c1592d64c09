#pragma once
// The test build's overrides: environment variables that replace a build-time value so a test
// can point the program at its own fixtures. They are read only in builds made with
// QUOLM_TEST_OVERRIDES; in every other build (release) `test_override` is a constant `none`,
// so no user can redirect what they replace. An empty value counts as unset.
//
// To add one: add its enumerator to `TestOverride` (with a comment saying what it replaces), add
// its variable name at the same place in `kTestOverrideVariables`, link the reading target to
// quolm_platform_test_overrides, and read it with `test_override(TestOverride::kName)` or
// `test_override_or(TestOverride::kName, build_time_value)`.

#include <array>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace quolm::platform {

#if defined(QUOLM_TEST_OVERRIDES) && QUOLM_TEST_OVERRIDES
inline constexpr bool kTestOverrides = true;
#else
inline constexpr bool kTestOverrides = false;
#endif

enum class TestOverride : std::size_t {
  kServiceSocket,       // the tunnel service's socket path
  kServiceRegistry,     // the service registry folder (Linux)
  kServiceSigner,       // the tunnel service's expected signer name
  kServiceThumbprint,   // the tunnel service's expected signer thumbprint
  kTrustAnchor,         // the code-signature trust anchor (Linux)
  kServiceLogDir,       // the tunnel service's log folder (Linux)
  kFwpDir,              // the stand-in filtering engine's state folder (Linux)
  kProviderApiBaseUrl,  // the provider API base URL of the sign-out
  kCaFile,              // a CA bundle HTTPS also trusts (the bridge and the sign-out)
  kNameServer,          // the bridge's name server, with an optional port
  kContextFault,        // any value: the application context fails while it is built
  kAutomation,          // any value: the program's web view accepts a WebDriver session
  kCount,
};

// One name a line, in the order of TestOverride.
// clang-format off
inline constexpr std::array<std::string_view, static_cast<std::size_t>(TestOverride::kCount)>
    kTestOverrideVariables = {
        "QUOLM_TEST_SERVICE_SOCKET",
        "QUOLM_TEST_SERVICE_REGISTRY",
        "QUOLM_TEST_SERVICE_SIGNER",
        "QUOLM_TEST_SERVICE_THUMBPRINT",
        "QUOLM_TEST_TRUST_ANCHOR",
        "QUOLM_TEST_SERVICE_LOG_DIR",
        "QUOLM_TEST_FWP_DIR",
        "QUOLM_TEST_PROVIDER_API_BASE_URL",
        "QUOLM_TEST_CA_FILE",
        "QUOLM_TEST_NAME_SERVER",
        "QUOLM_TEST_CONTEXT_FAULT",
        "QUOLM_TEST_AUTOMATION",
};
// clang-format on

// The environment variable of an override.
constexpr std::string_view test_override_variable(TestOverride which) {
  return kTestOverrideVariables[static_cast<std::size_t>(which)];
}

// The override's value when this is a test build and the variable is set and not empty; none
// otherwise. Thread: any (reads the environment; tests set it before the code under test runs).
inline std::optional<std::string> test_override([[maybe_unused]] TestOverride which) {
  if constexpr (kTestOverrides) {
    // The names are literals, so each is NUL-terminated.
    if (const char* value = std::getenv(test_override_variable(which).data()); value != nullptr && *value != '\0') {
      return std::string(value);
    }
  }
  return std::nullopt;
}

// The override's value, else `build_time`.
inline std::string test_override_or(TestOverride which, std::string build_time) {
  auto value = test_override(which);
  return value ? std::move(*value) : std::move(build_time);
}

}  // namespace quolm::platform
