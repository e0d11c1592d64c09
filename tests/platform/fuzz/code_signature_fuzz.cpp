// Any bytes as a binary's detached signature file: the check answers one of its trust codes (the
// binary itself always reads), the signer reads or is missing, and a signature the check accepts
// has a signer whose certificate it carries. The trust anchor and the binary's text are those
// tests/platform/fuzz/make_seeds.sh signed the seeds with.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/code_signature/code_signature.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using quolm::testing::check;

namespace platform = quolm::platform;

constexpr std::string_view kBinary = "fuzz target binary\n";

}  // namespace

// OpenSSL 3.0.19 (Debian 12): CMS_verify copies a memory content BIO into a read-only one and does
// not free that copy when it cannot start the digest over the content (a signature naming an
// unknown digest): 272 bytes per call, in objects the caller never sees. The library has no frame
// pointers, so allocations are traced the slow way for the suppression to see CMS_verify.
extern "C" const char* __lsan_default_suppressions() { return "leak:CMS_verify\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quolm::testing::write_fuzz_file(quolm::testing::fuzz_folder() / "service", kBinary.data(), kBinary.size());
  ::setenv("QUOLM_TEST_TRUST_ANCHOR", QUOLM_FUZZ_SIGNING_DIR "/ca.pem", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quolm::testing::write_fuzz_file(quolm::testing::fuzz_folder() / "service.p7s", data, size);
  const std::string binary = (quolm::testing::fuzz_folder() / "service").string();
  const std::int32_t trust = platform::verify_signature(binary);
  bool known = false;
  for (const std::int32_t code : {0, platform::kTrustNoSignature, platform::kTrustBadDigest, platform::kCertExpired,
                                  platform::kCertUntrustedRoot, platform::kCertChaining, platform::kCertWrongUsage}) {
    known = known || trust == code;
  }
  check(known);
  const auto signer = platform::read_signer(binary);
  if (trust == 0) check(signer.has_value() && !signer->certificate.empty());
  return 0;
}
