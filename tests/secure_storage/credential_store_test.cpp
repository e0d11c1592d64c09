/*
 * Pins down how the credential layer treats lengths, names, error texts and text encoding. The
 * limit and name tests run rows of a case table against an in-memory store, made afresh for each
 * row so that its counters start from zero. The text, error-mapping and UTF-16 tests call plain
 * functions and need no store. The last test opens the system store with the session bus address
 * pointed at a path that does not exist.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "platform/credential_store/credential_store.hpp"
#include "tests/fakes/memory_credential_store.hpp"

namespace quolm::platform {
namespace {

// The count is in units, not bytes: a two-byte character repeated 1280 times gives 2560 bytes of
// UTF-8 but 1280 UTF-16 code units.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The 2560 in the text matches 1280 UTF-16 code units at two bytes each, which is why the cases
// below turn at 1280 and not at 2560.
const std::string kTooLong = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

TEST(CredentialLimit, CountsUtf16CodeUnitsAtTheBoundary) {
  struct Case {
    const char* name;
    std::string text;
    bool stored;
  };
  // The astral rows tell code units from characters: 640 of them make 640 * 2 = 1280 units and
  // fit, while 1279 ASCII plus one makes 1279 + 2 = 1281 units and is refused, although it is only
  // 1280 characters. Empty text is a valid password.
  const Case cases[] = {
      {"1280 ASCII", repeat("a", 1280), true},
      {"1281 ASCII", repeat("a", 1281), false},
      {"1280 two-byte characters", repeat("\xC3\xA5", 1280), true},
      {"1281 two-byte characters", repeat("\xC3\xA5", 1281), false},
      {"640 astral characters (two units each)", repeat("\xF0\x9F\x98\x80", 640), true},
      {"1279 ASCII and one astral character", repeat("a", 1279) + "\xF0\x9F\x98\x80", false},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    auto entry = store.open({"Quolm", "WireGuardDefault"});
    ASSERT_TRUE(entry);
    // Seeds a value so that a refused write can be shown to leave the earlier one in place. This
    // is the single write that the counter check below expects.
    ASSERT_TRUE((*entry)->set_password("old"));
    auto r = (*entry)->set_password(c.text);
    EXPECT_EQ(r.has_value(), c.stored);
    if (c.stored) {
      EXPECT_EQ(*(*entry)->get_password(), c.text);
    } else {
      EXPECT_EQ(r.error().message, kTooLong);
      EXPECT_EQ(r.error().code, static_cast<int>(CredentialCode::kTooLong));
      EXPECT_EQ(store.writes, 1) << "refused before the store is asked";
      EXPECT_EQ(*(*entry)->get_password(), "old");
    }
  }
}

TEST(CredentialNames, TargetAndPlatformLimits) {
  EXPECT_EQ((CredentialName{"Quolm", "AccountInfo"}.target()), "AccountInfo.Quolm");
  struct Case {
    const char* name;
    CredentialName credential;
    std::optional<std::string> error;
  };
  // The target joins user, a dot and service, so with the user "u" the service may take 32767 - 2
  // characters: 32765 + 1 + 1 = 32767 is accepted, and one more is refused.
  const Case cases[] = {
      {"fixed names", {"Quolm", "WireGuardDefault"}, std::nullopt},
      {"user at 513", {"Quolm", repeat("u", 513)}, std::nullopt},
      {"user at 514", {"Quolm", repeat("u", 514)}, "Attribute 'username' is longer than platform limit of 513 chars"},
      {"target at 32767", {repeat("s", 32767 - 2), "u"}, std::nullopt},
      {"target at 32768", {repeat("s", 32767 - 1), "u"}, "Attribute 'target' is longer than platform limit of 32767 chars"},
      {"empty service", {"", "u"}, "Attribute service is invalid: empty"},
      {"empty user", {"Quolm", ""}, "Attribute user is invalid: empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    auto entry = store.open(c.credential);
    if (c.error) {
      ASSERT_FALSE(entry);
      EXPECT_EQ(entry.error().message, *c.error);
      // A bad name must be turned down before the store's own open step is counted.
      EXPECT_EQ(store.opens, 0);
    } else {
      EXPECT_TRUE(entry);
    }
  }
}

TEST(CredentialTexts, CharacterForCharacter) {
  EXPECT_EQ(credential_texts::kNoEntry, "No matching entry found in secure storage");
  EXPECT_EQ(credential_texts::kBadEncoding, "Data is not UTF-8 encoded");
  EXPECT_EQ(credential_texts::no_storage_access("x"), "Couldn't access platform secure storage: x");
  EXPECT_EQ(credential_texts::platform_failure("x"), "Platform secure storage failure: x");
  EXPECT_EQ(credential_texts::invalid("a", "b"), "Attribute a is invalid: b");
  EXPECT_EQ(credential_texts::too_long("a", 7), "Attribute 'a' is longer than platform limit of 7 chars");
}

TEST(CredentialTexts, CredentialManagerErrorsMapToTheStoreTexts) {
  struct Case {
    std::uint32_t code;
    CredentialCode kind;
    const char* text;
  };
  // Two codes have a kind of their own, and the other rows share the platform failure kind. Code 5
  // shows the fallback for a code without a name in the text: the number itself is printed.
  const Case cases[] = {
      {1168, CredentialCode::kNoEntry, "No matching entry found in secure storage"},
      {1312, CredentialCode::kNoStorageAccess,
       "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {87, CredentialCode::kPlatformFailure, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, CredentialCode::kPlatformFailure, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {2202, CredentialCode::kPlatformFailure, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {5, CredentialCode::kPlatformFailure, "Platform secure storage failure: Windows error code 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto error = credential_error_from_win32(c.code);
    EXPECT_EQ(error.message, c.text);
    EXPECT_EQ(error.code, static_cast<int>(c.kind));
  }
}

TEST(CredentialEncoding, Utf16BlobsRoundTripAndBadOnesFail) {
  const std::string text = "a\xC3\xA5\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1, 2, 3 and 4 UTF-8 bytes
  auto units = utf8_to_utf16(text);
  ASSERT_TRUE(units);
  // Three characters take one unit each and the last takes a surrogate pair, so 3 + 2 = 5.
  EXPECT_EQ(units->size(), 5u);
  std::vector<std::uint8_t> blob;
  for (char16_t u : *units) {
    // Low byte first, as the blob reader expects: the unit 0x20AC becomes the bytes AC, 20.
    blob.push_back(static_cast<std::uint8_t>(u & 0xFF));
    blob.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  EXPECT_EQ(*utf16le_blob_to_utf8(blob), text);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
  };
  // Read low byte first, 3D D8 is 0xD83D, a high surrogate that needs a low one after it, and 00
  // DC is 0xDC00, a low surrogate with none before it.
  const Case bad[] = {
      {"odd length", {'a', 0, 'b'}},
      {"lone high surrogate", {0x3D, 0xD8, 'a', 0}},
      {"lone low surrogate", {0x00, 0xDC}},
      {"high surrogate at the end", {'a', 0, 0x3D, 0xD8}},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    auto r = utf16le_blob_to_utf8(c.blob);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Data is not UTF-8 encoded");
  }
  // In order: a cut-off sequence, an overlong form, an encoded surrogate, a value above U+10FFFF
  // and a byte that UTF-8 does not use.
  for (const char* invalid : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(utf8_to_utf16(invalid)) << invalid;
  }
}

}  // namespace
}  // namespace quolm::platform

namespace quolm::platform {
namespace {

// Without a session bus the Secret Service cannot be reached: an access failure, not "absent".
TEST(SystemCredentialStore, NoSessionBusIsAnAccessFailure) {
  // Set before the store is made, and with overwrite on, so that an address inherited from the
  // environment is replaced and a running keyring is not reached.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quolm-test-bus", 1);
  auto store = make_system_credential_store();
  auto entry = store->open({"QuolmTest", "AccountInfo"});
  // Opening an entry succeeds even without a bus; the failure has to come from the calls made on
  // it.
  ASSERT_TRUE(entry);
  const auto get = (*entry)->get_password();
  const auto del = (*entry)->delete_credential();
  const auto set = (*entry)->set_password("x");
  ASSERT_FALSE(get);
  ASSERT_FALSE(del);
  ASSERT_FALSE(set);
  for (const Error& e : {get.error(), del.error(), set.error()}) {
    EXPECT_EQ(e.code, static_cast<int>(CredentialCode::kNoStorageAccess)) << e.message;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the message free.
    EXPECT_EQ(e.message.rfind("Couldn't access platform secure storage: ", 0), 0u) << e.message;
  }
}

}  // namespace
}  // namespace quolm::platform
