// The constants we define because mingw-w64 lacks them, against their documented values.
#include <quolm/fwp/fwp_shim.hpp>
#include <quolm/fwp/standin.hpp>

#include <gtest/gtest.h>

namespace {

using quolm::fwp::standin::guid_to_string;

// The documented text is compared as an exact string, so it has to be in the form guid_to_string
// prints: braces, dashes and upper-case hex digits.
struct GuidCase {
  const char* name;
  GUID value;
  const char* documented;
};

TEST(FwpConstants, GuidsHaveTheirDocumentedValues) {
  const GuidCase cases[] = {
      {"FWPM_LAYER_ALE_AUTH_CONNECT_V4", FWPM_LAYER_ALE_AUTH_CONNECT_V4,
       "{C38D57D1-05A7-4C33-904F-7FBCEEE60E82}"},
      {"FWPM_LAYER_ALE_AUTH_CONNECT_V6", FWPM_LAYER_ALE_AUTH_CONNECT_V6,
       "{4A72393B-319F-44BC-84C3-BA54DCB3B6B4}"},
      {"FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4", FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4,
       "{E1CD9FE7-F4B5-4273-96C0-592E487B8650}"},
      {"FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6", FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6,
       "{A3B42C97-9F04-4672-B87E-CEE9C483257F}"},
      {"FWPM_CONDITION_ALE_APP_ID", FWPM_CONDITION_ALE_APP_ID,
       "{D78E1E87-8644-4EA5-9437-D809ECEFC971}"},
      {"FWPM_CONDITION_IP_REMOTE_ADDRESS", FWPM_CONDITION_IP_REMOTE_ADDRESS,
       "{B235AE9A-1D64-49B8-A44C-5FF3D9095045}"},
      {"FWPM_CONDITION_IP_PROTOCOL", FWPM_CONDITION_IP_PROTOCOL,
       "{3971EF2B-623E-4F9A-8CB1-6E79B806B9A7}"},
      {"FWPM_CONDITION_IP_LOCAL_PORT", FWPM_CONDITION_IP_LOCAL_PORT,
       "{0C1BA1AF-5765-453F-AF22-A8F791AC775B}"},
      {"FWPM_CONDITION_IP_REMOTE_PORT", FWPM_CONDITION_IP_REMOTE_PORT,
       "{C35A604D-D22B-4E1A-91B4-68F674EE674B}"},
      {"FWPM_CONDITION_IP_LOCAL_INTERFACE", FWPM_CONDITION_IP_LOCAL_INTERFACE,
       "{4CD62A49-59C3-4969-B7F3-BDA5D32890A4}"},
  };
  for (const auto& c : cases) {
    // The constant's name goes into the trace because a mismatch by itself would show just two
    // GUID texts.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(guid_to_string(c.value), c.documented);
  }
}

TEST(FwpConstants, FlagsHaveTheirDocumentedValues) {
  // The three persistent flags can share 0x1 because each belongs to a different kind of object;
  // the two filter flags share one field and so need separate bits.
  EXPECT_EQ(FWPM_PROVIDER_FLAG_PERSISTENT, 0x1u);
  EXPECT_EQ(FWPM_SUBLAYER_FLAG_PERSISTENT, 0x1u);
  EXPECT_EQ(FWPM_FILTER_FLAG_PERSISTENT, 0x1u);
  EXPECT_EQ(FWPM_FILTER_FLAG_BOOTTIME, 0x2u);
  EXPECT_EQ(FWP_ACTION_BLOCK, 0x1001u);
  EXPECT_EQ(FWP_ACTION_PERMIT, 0x1002u);
  // HRESULT is signed, and these codes have the top bit set. The cast keeps the 32 bits but
  // compares them as unsigned, so 0x80320003 is not seen as a negative number.
  EXPECT_EQ(static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND), 0x80320003u);
  EXPECT_EQ(static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND), 0x80320005u);
  EXPECT_EQ(static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND), 0x80320007u);
  EXPECT_EQ(static_cast<DWORD>(FWP_E_ALREADY_EXISTS), 0x80320009u);
  EXPECT_EQ(static_cast<DWORD>(FWP_E_TIMEOUT), 0x80320012u);
  EXPECT_EQ(ERROR_ACCESS_DENIED, 5u);
}

// The round trip keeps the value, not the spelling: lower-case digits are accepted and come back
// in upper case.
TEST(FwpConstants, GuidTextRoundTrips) {
  const auto g = quolm::fwp::standin::guid_from_string("{2da9e726-5fbf-4494-8b9c-11139b08d6a6}");
  // Stops the test here, since the next line dereferences the optional.
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(guid_to_string(*g), "{2DA9E726-5FBF-4494-8B9C-11139B08D6A6}");
  // Among these, one lacks its braces, one has the right length but ends in the non-hex digit G,
  // and one has a space before the closing brace.
  for (const char* bad : {"", "2DA9E726-5FBF-4494-8B9C-11139B08D6A6",
                          "{2DA9E726-5FBF-4494-8B9C-11139B08D6AG}",
                          "{2DA9E726-5FBF-4494-8B9C-11139B08D6A6 }"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(quolm::fwp::standin::guid_from_string(bad).has_value());
  }
}

}  // namespace
