/*
 * Checks a connected pipe in a chain where each link rests on the one before. The pipe server's
 * process ID must equal the one the service manager reports, that process must run the registered
 * binary, and that binary must carry a valid signature from the expected signer. The first check
 * that does not hold returns its text, and success is an empty expected value. The helpers above
 * the chain cut the path out of the registered command line and bring thumbprints to one
 * comparable form.
 */
#include "src/ipc/windows_ipc/server_auth.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "framework/log.hpp"
#include "platform/code_signature/code_signature.hpp"
#include "platform/pipe/service_pipe.hpp"
#include "platform/service_registry/service_registry.hpp"
#include "platform/test_overrides/test_overrides.hpp"

namespace quolm::ipc {
namespace {

constexpr const char* kTarget = "quolm_desktop_app_lib::ipc::windows_ipc::server_auth";

// Length in bytes of a Unicode white-space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // substr clamps to the bytes left, so a sequence cut off by the end of `s` compares unequal
  // instead of reading past it.
  auto is = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;
  if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") ||
      is("\xE2\x81\x9F") || is("\xE3\x80\x80")) {
    return 3;
  }
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A) {
    return 3;  // U+2000..U+200A
  }
  return 0;
}

// Length of the white-space character that ends `s`, or 0. The match must fill the whole suffix:
// for "a b" the two-byte suffix " b" starts with a blank of length 1, not 2, so nothing is cut.
std::size_t white_space_before(std::string_view s) {
  for (std::size_t n : {1u, 2u, 3u}) {
    if (s.size() >= n && white_space_at(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

// Returns a view into the caller's text, so it must not outlive that text.
std::string_view trim(std::string_view s) {
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_before(s)) s.remove_suffix(n);
  return s;
}

const char* verdict(bool value) { return value ? "true" : "false"; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

ExpectedSigner expected_signer() {
  return ExpectedSigner{
      platform::test_override_or(platform::TestOverride::kServiceSigner, QUOLM_EXPECTED_SIGNER),
      platform::test_override_or(platform::TestOverride::kServiceThumbprint, QUOLM_EXPECTED_THUMBPRINT)};
}

// Two digits per byte keep leading zeros: 0x0A, 0xFF gives "0AFF", and a 20-byte SHA-1 gives 40
// characters.
std::string thumbprint_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) out += fmt::format("{:02X}", b);
  return out;
}

bool thumbprint_matches(std::string_view thumbprint, std::string_view expected) {
  return thumbprint.size() == expected.size() && upper(thumbprint) == upper(expected);
}

bool thumbprint_matches(std::string_view thumbprint) {
  return thumbprint_matches(thumbprint, expected_signer().thumbprint);
}

std::string extract_binary_path(std::string_view command_line) {
  const std::string_view text = trim(command_line);
  if (text.starts_with('"')) {
    const auto close = text.find('"', 1);
    // An opening quote without a closing one falls through to the split at the first blank, and
    // the quote stays in the result.
    if (close != std::string_view::npos) return std::string(text.substr(1, close - 1));
  }
  // Without a blank, find gives npos and substr then takes the whole text.
  return std::string(text.substr(0, text.find(' ')));
}

tl::expected<void, std::string> verify_pipe_server(const platform::ServicePipe& pipe) {
  const std::string service(kServiceName);
  const auto pipe_pid = pipe.server_process_id();
  if (!pipe_pid) return tl::unexpected(std::string("could not read pipe server PID"));

  auto entry = platform::open_service(service);
  if (!entry) {
    if (entry.error() == platform::ServiceOpenFailure::kManager) {
      return tl::unexpected(std::string("OpenSCManager failed"));
    }
    return tl::unexpected(fmt::format("OpenService({}) failed", service));
  }
  const auto status = (*entry)->query_status();
  if (!status) return tl::unexpected(fmt::format("QueryServiceStatusEx({}) failed", service));
  QUOLM_INFO(kTarget, "server_auth: pipe pid={}, SCM {} pid={}", *pipe_pid, service, status->pid);
  // The service manager reports process ID 0 for a service that has no process, so 0 is refused
  // before the comparison.
  if (status->pid == 0 || status->pid != *pipe_pid) {
    return tl::unexpected(fmt::format(
        "pipe server pid={} does not match SCM service {} pid={} \u2014 refusing (possible impersonation)",
        *pipe_pid, service, status->pid));
  }
  // Copied out while the service entry is still open, because the next statement releases it.
  const std::string command_line = (*entry)->query_binary_path();
  entry->reset();  // close the service, then the manager

  const std::string path = extract_binary_path(command_line);
  QUOLM_INFO(kTarget, "server_auth: {} binary path = {}", service, path);
  if (path.empty()) return tl::unexpected(std::string("could not read service binary path from SCM"));
  // Ties the running process to the file on disk. The signature checks below read only the file,
  // so without this step they would say nothing about the process behind the pipe.
  if (!platform::process_runs_binary(status->pid, path)) {
    return tl::unexpected(fmt::format(
        "pipe server pid={} does not run {} \u2014 refusing (possible impersonation)", status->pid, path));
  }

  // Zero is the one accepted result. The cast to unsigned prints a negative code in its usual
  // form, for example -2146762496 as 0x800B0100.
  const std::int32_t trust = platform::verify_signature(path);
  if (trust != 0) {
    return tl::unexpected(fmt::format("WinVerifyTrust failed (0x{:08X}) for {} \u2014 not validly signed/trusted",
                                      static_cast<std::uint32_t>(trust), path));
  }
  auto signer = platform::read_signer(path);
  if (!signer) {
    switch (signer.error()) {
      case platform::SignerFailure::kQueryObject:
        return tl::unexpected(fmt::format("CryptQueryObject failed for {}", path));
      case platform::SignerFailure::kSignerSize:
        return tl::unexpected(std::string("CryptMsgGetParam(size) failed"));
      case platform::SignerFailure::kSignerInfo:
        return tl::unexpected(std::string("CryptMsgGetParam(signer) failed"));
      case platform::SignerFailure::kCertificateNotFound:
        return tl::unexpected(std::string("signer certificate not found in store"));
    }
  }
  // A failed hash leaves the thumbprint empty, which then cannot match.
  const auto digest = platform::sha1(signer->certificate);
  const std::string thumbprint = digest ? thumbprint_hex(*digest) : std::string();
  QUOLM_INFO(kTarget, "server_auth: service signer subject='{}' thumbprint={}", signer->subject, thumbprint);

  const ExpectedSigner expected = expected_signer();
  // The length test is what rejects an empty thumbprint: against an empty expectation the
  // comparison alone would find two equal strings.
  const bool thumb_ok = thumbprint.size() == 40 && thumbprint_matches(thumbprint, expected.thumbprint);
  const bool signer_ok = signer->subject.find(expected.name) != std::string::npos;
  // Both must hold; the failure text gives each verdict separately, so the log shows which one
  // failed.
  if (thumb_ok && signer_ok) return {};
  return tl::unexpected(fmt::format(
      "service signature mismatch: subject='{}' (need '{}': {}), thumbprint={} (need {}: {}) \u2014 refusing",
      signer->subject, expected.name, verdict(signer_ok), thumbprint, upper(expected.thumbprint), verdict(thumb_ok)));
}

}  // namespace quolm::ipc
