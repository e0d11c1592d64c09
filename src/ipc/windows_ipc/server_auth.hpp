#pragma once
// Proves that a pipe's server is the registered tunnel service running a
// binary validly signed by the expected signer. Fail-closed: any doubt is a
// failure text, and the connector then refuses the pipe.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quolm::platform {
class ServicePipe;
}

namespace quolm::ipc {

inline constexpr std::string_view kServiceName = "QuolmVPNService";

// The build-time expectations; the test build may take them from the
// environment.
struct ExpectedSigner {
  std::string name;        // must occur in the signer's subject, exact case
  std::string thumbprint;  // SHA-1 of the signer certificate, 40 hex digits
};
ExpectedSigner expected_signer();

// Every byte as two upper-case hex digits.
std::string thumbprint_hex(std::span<const std::uint8_t> bytes);
// Equality ignoring ASCII case; call only with 40-character thumbprints.
bool thumbprint_matches(std::string_view thumbprint, std::string_view expected);
bool thumbprint_matches(std::string_view thumbprint);

// The executable from a registered command line: the quoted part, else up
// to the first blank.
std::string extract_binary_path(std::string_view command_line);

// Thread: any; blocks for the service manager and the signature check.
tl::expected<void, std::string> verify_pipe_server(const platform::ServicePipe& pipe);

}  // namespace quolm::ipc
