// The stand-in filtering engine behind the shim: sessions, objects, error codes, enumeration,
// memory, lookups, faults and its state shared between processes.
#include "tests/platform/fwp/support/engine_folder.hpp"

#include <quolm/fwp/fwp_shim.hpp>
#include <quolm/fwp/standin.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace quolm::fwp;
using quolm::fwp::testing::add_filter;
using quolm::fwp::testing::add_provider;
using quolm::fwp::testing::add_sublayer;
using quolm::fwp::testing::EngineFolder;
using quolm::fwp::testing::FilterSpec;
using quolm::fwp::testing::TestSession;

constexpr GUID kProvider = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kSublayer = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};

// The FWP_E_ constants are signed HRESULTs while the calls return an unsigned DWORD; the cast lets
// both sides of EXPECT_EQ have the same type.
DWORD code(HRESULT hr) { return static_cast<DWORD>(hr); }

// Each test starts with one open session, one provider and one sublayer that names this provider,
// so the counters and the in-use checks below begin from these and not from nothing.
class FwpEngine : public ::testing::Test {
 protected:
  // The provider has to come first: a sublayer that names a provider the engine does not know is
  // refused.
  void SetUp() override {
    ASSERT_EQ(add_provider(session.handle(), kProvider), 0u);
    ASSERT_EQ(add_sublayer(session.handle(), kSublayer, &kProvider), 0u);
  }
  // Everything the engine hands out must be freed by the end of the test body. This runs before
  // the members are destroyed, so the session is still open at this point.
  void TearDown() override { EXPECT_EQ(standin::outstanding_allocations(), 0u); }

  // Walks all filters in batches and stops at the first empty one, not at a short one. The free
  // comes before the break because the empty batch is an allocation as well, which TearDown would
  // otherwise count.
  std::vector<UINT64> enumerate_ids(HANDLE engine, UINT32 batch_size) {
    std::vector<UINT64> ids;
    HANDLE e = nullptr;
    EXPECT_EQ(FwpmFilterCreateEnumHandle0(engine, nullptr, &e), 0u);
    for (;;) {
      FWPM_FILTER0** entries = nullptr;
      UINT32 n = 0;
      EXPECT_EQ(FwpmFilterEnum0(engine, e, batch_size, &entries, &n), 0u);
      for (UINT32 i = 0; i < n; ++i) ids.push_back(entries[i]->filterId);
      FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
      if (n == 0) break;
    }
    EXPECT_EQ(FwpmFilterDestroyEnumHandle0(engine, e), 0u);
    return ids;
  }

  // Members are constructed in this order and destroyed in reverse, so the folder is there before
  // the session and outlives it.
  EngineFolder folder;
  TestSession session;
};

TEST_F(FwpEngine, SessionsAreCheckedAndCounted) {
  HANDLE other = nullptr;
  ASSERT_EQ(FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &other), 0u);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(FwpmEngineClose0(other), 0u);
  EXPECT_EQ(FwpmEngineClose0(other), ERROR_INVALID_HANDLE);  // closed already
  // A closed handle is refused by the other calls too, not just by a second close, and so is a
  // null one.
  EXPECT_EQ(add_filter(other, {.sublayer = kSublayer}), ERROR_INVALID_HANDLE);
  EXPECT_EQ(add_filter(nullptr, {.sublayer = kSublayer}), ERROR_INVALID_HANDLE);
  HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_EQ(FwpmEngineClose0(bogus), ERROR_INVALID_HANDLE);

  const auto s = standin::read_state();
  // The two opened sessions are the fixture's and the one above. Only the successful close counts;
  // the refused ones leave the counter at 1 and the fixture's session as the single open one.
  EXPECT_EQ(s.counters.sessions_opened, 2u);
  EXPECT_EQ(s.counters.sessions_closed, 1u);
  EXPECT_EQ(s.open_sessions.size(), 1u);
}

// A plain TEST, because the fixture's own session and SetUp need an engine that runs.
TEST(FwpEngineDown, MissingFolderMeansTheEngineIsNotRunning) {
  standin::set_state_folder("/nonexistent/quolm-fwp");
  HANDLE h = nullptr;
  EXPECT_EQ(FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &h),
            EPT_S_NOT_REGISTERED);
  EXPECT_EQ(h, nullptr);
  // The state folder is a setting of the whole process, so the path that does not exist must not
  // stay in force for the tests that follow.
  standin::set_state_folder("");
}

// The key alone decides what a duplicate is: the second provider has another name and is still
// refused, and the stored one keeps its first name.
TEST_F(FwpEngine, ProvidersAndSublayersExistOnceByKey) {
  const HANDLE h = session.handle();
  FWPM_PROVIDER0 again{};
  again.providerKey = kProvider;
  // The API's name field is a pointer to non-const text, hence the cast on the literal.
  again.displayData.name = const_cast<WCHAR*>(u"renamed");
  EXPECT_EQ(FwpmProviderAdd0(h, &again, nullptr), code(FWP_E_ALREADY_EXISTS));
  EXPECT_EQ(add_sublayer(h, kSublayer, nullptr), code(FWP_E_ALREADY_EXISTS));

  FWPM_PROVIDER0* read = nullptr;
  // The record returned here belongs to the caller. FwpmFreeMemory0 takes the address of the
  // pointer so that it can set it to null after freeing.
  ASSERT_EQ(FwpmProviderGetByKey0(h, &kProvider, &read), 0u);
  EXPECT_EQ(std::u16string(read->displayData.name), u"test provider");  // unchanged
  FwpmFreeMemory0(reinterpret_cast<void**>(&read));
  EXPECT_EQ(read, nullptr);

  const GUID missing = {0x99, 0, 0, {}};
  EXPECT_EQ(FwpmProviderGetByKey0(h, &missing, &read), code(FWP_E_PROVIDER_NOT_FOUND));
  FWPM_SUBLAYER0* layer = nullptr;
  EXPECT_EQ(FwpmSubLayerGetByKey0(h, &missing, &layer), code(FWP_E_SUBLAYER_NOT_FOUND));
  // The key is new, so the provider is the only thing wrong with this sublayer. The delete that
  // follows shows that the refused add stored nothing.
  EXPECT_EQ(add_sublayer(h, missing, &missing), code(FWP_E_PROVIDER_NOT_FOUND));
  EXPECT_EQ(FwpmSubLayerDeleteByKey0(h, &missing), code(FWP_E_SUBLAYER_NOT_FOUND));
  EXPECT_EQ(FwpmProviderDeleteByKey0(h, &missing), code(FWP_E_PROVIDER_NOT_FOUND));
}

// Deletion has to go from the user to the used: filter, then sublayer, then provider. The filter
// names both of the others, and once it is gone the sublayer from SetUp still holds the provider.
TEST_F(FwpEngine, ObjectsStillInUseCannotBeDeleted) {
  const HANDLE h = session.handle();
  UINT64 id = 0;
  ASSERT_EQ(add_filter(h, {.sublayer = kSublayer, .provider = &kProvider}, &id), 0u);
  EXPECT_EQ(FwpmSubLayerDeleteByKey0(h, &kSublayer), code(FWP_E_IN_USE));
  EXPECT_EQ(FwpmProviderDeleteByKey0(h, &kProvider), code(FWP_E_IN_USE));
  ASSERT_EQ(FwpmFilterDeleteById0(h, id), 0u);
  EXPECT_EQ(FwpmFilterDeleteById0(h, id), code(FWP_E_FILTER_NOT_FOUND));
  EXPECT_EQ(FwpmProviderDeleteByKey0(h, &kProvider), code(FWP_E_IN_USE));  // owns the sublayer
  EXPECT_EQ(FwpmSubLayerDeleteByKey0(h, &kSublayer), 0u);
  EXPECT_EQ(FwpmProviderDeleteByKey0(h, &kProvider), 0u);
}

TEST_F(FwpEngine, FiltersAreCheckedAndCopied) {
  const HANDLE h = session.handle();
  struct Case {
    const char* name;
    FilterSpec spec;
    DWORD want;
  };
  const GUID nowhere = {0x77, 0, 0, {}};
  // Each failing case changes one field of the valid spec, so the expected code can only come from
  // that field.
  const Case cases[] = {
      {"valid", {.sublayer = kSublayer}, 0},
      {"unknown sublayer", {.sublayer = nowhere}, code(FWP_E_SUBLAYER_NOT_FOUND)},
      {"unknown provider", {.sublayer = kSublayer, .provider = &nowhere},
       code(FWP_E_PROVIDER_NOT_FOUND)},
      {"unknown layer", {.sublayer = kSublayer, .layer = nowhere}, code(FWP_E_LAYER_NOT_FOUND)},
      {"weight above 15", {.sublayer = kSublayer, .weight = 16}, code(FWP_E_INVALID_WEIGHT)},
      {"callout action", {.sublayer = kSublayer, .action = 0x5003},
       code(FWP_E_INVALID_ACTION_TYPE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(add_filter(h, c.spec), c.want);
  }

  // A v4 address value on an IPv6 layer, and the persistent and boot-time flags together.
  FWP_V4_ADDR_AND_MASK v4{0x7F000001, 0xFFFFFFFF};
  FWPM_FILTER_CONDITION0 condition{};
  condition.fieldKey = FWPM_CONDITION_IP_REMOTE_ADDRESS;
  condition.conditionValue.type = FWP_V4_ADDR_MASK;
  // The condition points at v4 instead of holding a copy, so the later changes to v4 are what the
  // next FwpmFilterAdd0 reads.
  condition.conditionValue.v4AddrMask = &v4;
  FWPM_FILTER0 filter{};
  filter.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
  filter.subLayerKey = kSublayer;
  filter.numFilterConditions = 1;
  filter.filterCondition = &condition;
  filter.action.type = FWP_ACTION_PERMIT;
  EXPECT_EQ(FwpmFilterAdd0(h, &filter, nullptr, nullptr), code(FWP_E_TYPE_MISMATCH));
  // From here the layer fits the address type, which leaves the pair of flags as the reason for
  // the refusal.
  filter.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  filter.flags = FWPM_FILTER_FLAG_PERSISTENT | FWPM_FILTER_FLAG_BOOTTIME;
  EXPECT_EQ(FwpmFilterAdd0(h, &filter, nullptr, nullptr), code(FWP_E_INVALID_FLAGS));
  // 0xFF00FF00 has ones after a zero and so is no prefix length. The layer and the flags are valid
  // by now, as the successful add below with the same ones shows.
  v4.mask = 0xFF00FF00;
  filter.flags = FWPM_FILTER_FLAG_BOOTTIME;
  EXPECT_EQ(FwpmFilterAdd0(h, &filter, nullptr, nullptr), code(FWP_E_INVALID_NET_MASK));

  // The engine keeps its own copy of the conditions: later changes to ours do not reach it.
  v4 = {0x7F000001, 0xFFFFFFFF};
  UINT64 id = 0;
  ASSERT_EQ(FwpmFilterAdd0(h, &filter, nullptr, &id), 0u);
  // If the engine had kept our pointer, the stored condition would now read 0 and not 0x7F000001.
  v4.addr = 0;
  const auto s = standin::read_state();
  const auto it = std::find_if(s.filters.begin(), s.filters.end(),
                               [&](const auto& f) { return f.id == id; });
  ASSERT_NE(it, s.filters.end());
  EXPECT_EQ(it->conditions.at(0).value.number, 0x7F000001u);
  EXPECT_EQ(it->flags, FWPM_FILTER_FLAG_BOOTTIME);
}

// Neither spec names a key, so storing the missing key as it is would make the second add a
// duplicate; the engine has to make up a different key for each.
TEST_F(FwpEngine, ZeroKeysGetFreshKeysAndGivenKeysAreUnique) {
  const HANDLE h = session.handle();
  ASSERT_EQ(add_filter(h, {.sublayer = kSublayer}), 0u);
  ASSERT_EQ(add_filter(h, {.sublayer = kSublayer}), 0u);
  auto s = standin::read_state();
  ASSERT_EQ(s.filters.size(), 2u);
  EXPECT_FALSE(s.filters[0].key == s.filters[1].key);
  EXPECT_FALSE(s.filters[0].key == GUID{});

  // A made-up key is as binding as a given one: reusing it is a duplicate.
  EXPECT_EQ(add_filter(h, {.sublayer = kSublayer, .key = s.filters[0].key}),
            code(FWP_E_ALREADY_EXISTS));
}

// The handle fixes which filters the walk covers when it is created. The first batch takes ids 0
// and 1, id 3 is deleted before its turn and a seventh filter is added, so the rest of the walk
// yields ids 2, 4 and 5.
TEST_F(FwpEngine, EnumerationInBatchesSurvivesDeletionsAndIgnoresLaterAdds) {
  const HANDLE h = session.handle();
  std::vector<UINT64> ids(6);
  for (auto& id : ids) ASSERT_EQ(add_filter(h, {.sublayer = kSublayer}, &id), 0u);

  HANDLE e = nullptr;
  ASSERT_EQ(FwpmFilterCreateEnumHandle0(h, nullptr, &e), 0u);
  FWPM_FILTER0** entries = nullptr;
  UINT32 n = 0;
  ASSERT_EQ(FwpmFilterEnum0(h, e, 2, &entries, &n), 0u);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(entries[0]->filterId, ids[0]);
  EXPECT_EQ(entries[1]->filterId, ids[1]);
  // Deleting what was listed and what is still to come, and adding more, mid-walk.
  ASSERT_EQ(FwpmFilterDeleteById0(h, entries[0]->filterId), 0u);
  ASSERT_EQ(FwpmFilterDeleteById0(h, ids[3]), 0u);
  EXPECT_EQ(entries[0]->filterId, ids[0]);  // a batch is a copy
  FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
  ASSERT_EQ(add_filter(h, {.sublayer = kSublayer}), 0u);

  std::vector<UINT64> rest;
  // Only an empty batch ends the walk, so the loop does not depend on how the deletion shortens
  // the batches.
  for (;;) {
    ASSERT_EQ(FwpmFilterEnum0(h, e, 2, &entries, &n), 0u);
    ASSERT_NE(entries, nullptr);  // an empty batch is memory to free too
    for (UINT32 i = 0; i < n; ++i) rest.push_back(entries[i]->filterId);
    FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
    if (n == 0) break;
  }
  EXPECT_EQ(rest, (std::vector<UINT64>{ids[2], ids[4], ids[5]}));
  EXPECT_EQ(FwpmFilterDestroyEnumHandle0(h, e), 0u);
  // The second destroy is refused and must not be counted either, or the two counters compared
  // below would differ.
  EXPECT_EQ(FwpmFilterDestroyEnumHandle0(h, e), ERROR_INVALID_HANDLE);

  const auto s = standin::read_state();
  EXPECT_EQ(s.counters.enums_created, s.counters.enums_destroyed);
}

// The three conditions use value types that sit behind pointers (a blob, a 64-bit number and a
// 16-byte array), so each must be copied in on the add and out again on the listing.
TEST_F(FwpEngine, EnumeratedRecordsCarryEveryField) {
  const HANDLE h = session.handle();
  UINT8 app[4] = {1, 2, 3, 4};
  FWP_BYTE_BLOB blob{4, app};
  // The number needs 61 bits with its lowest byte in use, so cutting it to 32 bits or passing it
  // through a double would change it.
  UINT64 luid = 0x1122334455667788ull;
  FWP_BYTE_ARRAY16 addr{};
  addr.byteArray16[15] = 1;
  FWPM_FILTER_CONDITION0 conditions[3]{};
  conditions[0].fieldKey = FWPM_CONDITION_ALE_APP_ID;
  conditions[0].conditionValue.type = FWP_BYTE_BLOB_TYPE;
  conditions[0].conditionValue.byteBlob = &blob;
  conditions[1].fieldKey = FWPM_CONDITION_IP_LOCAL_INTERFACE;
  conditions[1].conditionValue.type = FWP_UINT64;
  conditions[1].conditionValue.uint64 = &luid;
  conditions[2].fieldKey = FWPM_CONDITION_IP_REMOTE_ADDRESS;
  conditions[2].conditionValue.type = FWP_BYTE_ARRAY16_TYPE;
  conditions[2].conditionValue.byteArray16 = &addr;
  FWPM_FILTER0 filter{};
  filter.displayData.name = const_cast<WCHAR*>(u"name");
  filter.displayData.description = const_cast<WCHAR*>(u"description");
  filter.flags = FWPM_FILTER_FLAG_PERSISTENT;
  filter.providerKey = const_cast<GUID*>(&kProvider);
  filter.layerKey = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
  filter.subLayerKey = kSublayer;
  filter.weight.type = FWP_UINT8;
  filter.weight.uint8 = 15;
  filter.numFilterConditions = 3;
  filter.filterCondition = conditions;
  filter.action.type = FWP_ACTION_PERMIT;
  ASSERT_EQ(FwpmFilterAdd0(h, &filter, nullptr, nullptr), 0u);

  HANDLE e = nullptr;
  ASSERT_EQ(FwpmFilterCreateEnumHandle0(h, nullptr, &e), 0u);
  FWPM_FILTER0** entries = nullptr;
  UINT32 n = 0;
  // The largest possible batch size asks for everything in one call.
  ASSERT_EQ(FwpmFilterEnum0(h, e, 0xFFFFFFFF, &entries, &n), 0u);
  ASSERT_EQ(n, 1u);
  // f and all it points to lie inside the batch, so every read has to come before the free below.
  const FWPM_FILTER0& f = *entries[0];
  EXPECT_EQ(std::u16string(f.displayData.name), u"name");
  EXPECT_EQ(std::u16string(f.displayData.description), u"description");
  EXPECT_EQ(f.flags, FWPM_FILTER_FLAG_PERSISTENT);
  ASSERT_NE(f.providerKey, nullptr);
  EXPECT_TRUE(*f.providerKey == kProvider);
  EXPECT_TRUE(f.layerKey == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6);
  EXPECT_TRUE(f.subLayerKey == kSublayer);
  EXPECT_EQ(f.weight.type, FWP_UINT8);
  EXPECT_EQ(f.weight.uint8, 15);
  EXPECT_EQ(f.action.type, FWP_ACTION_PERMIT);
  ASSERT_EQ(f.numFilterConditions, 3u);
  EXPECT_EQ(f.filterCondition[0].conditionValue.byteBlob->size, 4u);
  EXPECT_EQ(std::memcmp(f.filterCondition[0].conditionValue.byteBlob->data, app, 4), 0);
  EXPECT_EQ(*f.filterCondition[1].conditionValue.uint64, luid);
  EXPECT_EQ(f.filterCondition[2].conditionValue.byteArray16->byteArray16[15], 1);
  EXPECT_EQ(standin::outstanding_allocations(), 1u);  // the whole batch is one allocation
  FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
  ASSERT_EQ(FwpmFilterDestroyEnumHandle0(h, e), 0u);
}

// The address of a local variable was never handed out by the engine, so the call must leave it
// alone and only raise the counter.
TEST_F(FwpEngine, FreeingForeignMemoryIsCountedNotHonoured) {
  int not_ours = 0;
  void* p = &not_ours;
  FwpmFreeMemory0(&p);
  EXPECT_EQ(standin::bad_frees(), 1u);
  // A null argument and a pointer that is itself null are both accepted quietly: the counter stays
  // at 1.
  FwpmFreeMemory0(nullptr);
  void* null = nullptr;
  FwpmFreeMemory0(&null);
  EXPECT_EQ(standin::bad_frees(), 1u);
}

// A walk can be used only through the session that created it, and a session handle does not pass
// for a walk handle.
TEST_F(FwpEngine, EnumerationHandlesBelongToTheirSession) {
  const HANDLE h = session.handle();
  HANDLE e = nullptr;
  ASSERT_EQ(FwpmFilterCreateEnumHandle0(h, nullptr, &e), 0u);
  {
    TestSession other;
    FWPM_FILTER0** entries = nullptr;
    UINT32 n = 0;
    EXPECT_EQ(FwpmFilterEnum0(other.handle(), e, 1, &entries, &n), ERROR_INVALID_HANDLE);
    EXPECT_EQ(FwpmFilterEnum0(h, h, 1, &entries, &n), ERROR_INVALID_HANDLE);
  }
  // This walk is still open when its session closes, which is what the counter at the end records.
  // The walk e is destroyed properly and adds nothing, so the count is 1.
  HANDLE left = nullptr;
  {
    HANDLE temp = nullptr;
    ASSERT_EQ(FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &temp), 0u);
    ASSERT_EQ(FwpmFilterCreateEnumHandle0(temp, nullptr, &left), 0u);
    ASSERT_EQ(FwpmEngineClose0(temp), 0u);
  }
  EXPECT_EQ(FwpmFilterDestroyEnumHandle0(h, e), 0u);
  EXPECT_EQ(standin::read_state().counters.enums_left_at_close, 1u);
}

// The id is the canonical path in lower case as little-endian UTF-16 with its terminator. A path
// such as /a/Tunnel.EXE has 13 characters and gives 2 * (13 + 1) = 28 bytes.
TEST_F(FwpEngine, ApplicationIdsComeFromExistingPaths) {
  const std::string file = folder.path() + "/Tunnel.EXE";
  // The file has to exist for the lookup to succeed; the temporary stream closes it at the end of
  // this statement.
  std::ofstream(file) << "x";
  FWP_BYTE_BLOB* id = nullptr;
  ASSERT_EQ(FwpmGetAppIdFromFileName0(standin::utf16(file).c_str(), &id), 0u);
  // The folder's path may lead through symbolic links, so the expected text is resolved before it
  // is compared.
  std::string lower = std::filesystem::canonical(file).string();
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  ASSERT_EQ(id->size, 2 * (lower.size() + 1));
  // Each character is expected as its own byte followed by a zero byte, which holds only while the
  // path is ASCII.
  for (std::size_t i = 0; i < lower.size(); ++i) {
    EXPECT_EQ(id->data[2 * i], static_cast<UINT8>(lower[i]));
    EXPECT_EQ(id->data[2 * i + 1], 0);
  }
  FwpmFreeMemory0(reinterpret_cast<void**>(&id));

  EXPECT_EQ(FwpmGetAppIdFromFileName0(u"/nonexistent/app", &id), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FwpmGetAppIdFromFileName0(u"", &id), ERROR_INVALID_NAME);
  EXPECT_EQ(FwpmGetAppIdFromFileName0(nullptr, &id), ERROR_INVALID_PARAMETER);
}

TEST_F(FwpEngine, AdapterTableMapsGuidAndAliasToLuid) {
  const GUID tunnel = {0xF48A68F7, 0x2425, 0x42B8, {0xD5, 0x70, 0x3F, 0xEB, 0xA1, 0x53, 0xD9, 0xC3}};
  // The lookups read their adapters from the shared state, so the test puts its rows there.
  standin::update_state([&](standin::State& s) {
    s.adapters.push_back({tunnel, u"eth0", 7});
    s.adapters.push_back({GUID{}, u"QuolmVPN", 9});
  });
  NET_LUID luid{};
  EXPECT_EQ(ConvertInterfaceGuidToLuid(&tunnel, &luid), NO_ERROR);
  EXPECT_EQ(luid.Value, 7u);
  EXPECT_EQ(ConvertInterfaceAliasToLuid(u"QuolmVPN", &luid), NO_ERROR);
  EXPECT_EQ(luid.Value, 9u);
  // An alias has to match in case as well: "quolmvpn" does not find "QuolmVPN".
  EXPECT_NE(ConvertInterfaceAliasToLuid(u"quolmvpn", &luid), NO_ERROR);
  const GUID other = {1, 2, 3, {}};
  EXPECT_NE(ConvertInterfaceGuidToLuid(&other, &luid), NO_ERROR);
}

// The result is 1 for a parsed address, 0 for text that is no address of that family and -1 for an
// unknown family. A port, brackets, a scope id or a digit outside ASCII (U+0660) all make the text
// invalid.
TEST(FwpText, AddressParsingFollowsWinsock) {
  struct Case {
    int family;
    const char16_t* text;
    int want;
  };
  const Case cases[] = {
      {AF_INET, u"10.0.0.1", 1},     {AF_INET, u"10.0.0.1:53", 0},  {AF_INET, u"host", 0},
      {AF_INET, u"::1", 0},          {AF_INET, u"", 0},             {AF_INET6, u"::1", 1},
      {AF_INET6, u"10.0.0.1", 0},    {AF_INET6, u"::ffff:10.0.0.1", 1},
      {AF_INET6, u"[::1]", 0},       {AF_INET6, u"fe80::1%1", 0},   {AF_INET, u"1\u0660.0.0.1", 0},
      {12345, u"10.0.0.1", -1},
  };
  for (const auto& c : cases) {
    // utf8 gives an optional that is read unchecked here, so each text in the table must be valid
    // UTF-16.
    SCOPED_TRACE(*standin::utf8(c.text));
    std::uint8_t out[16] = {};
    EXPECT_EQ(InetPtonW(c.family, c.text, out), c.want);
  }
  std::uint8_t v4[4];
  ASSERT_EQ(InetPtonW(AF_INET, u"192.0.2.1", v4), 1);
  // The address is written in network order as the bytes C0 00 02 01, and ntohl turns them into
  // the number compared here.
  EXPECT_EQ(ntohl(*reinterpret_cast<std::uint32_t*>(v4)), 0xC0000201u);
}

// The braces are required and nothing may follow the closing one. Failures are negative HRESULTs,
// hence the comparison with 0 and not with one code.
TEST(FwpText, GuidStringsParseLikeCom) {
  GUID g{};
  EXPECT_EQ(CLSIDFromString(u"{F48A68F7-2425-42B8-D570-3FEBA153D9C3}", &g), 0);
  EXPECT_EQ(g.Data1, 0xF48A68F7u);
  // Data4 holds its bytes in the order they are written, so the group D570 begins with 0xD5.
  EXPECT_EQ(g.Data4[0], 0xD5);
  EXPECT_LT(CLSIDFromString(u"F48A68F7-2425-42B8-D570-3FEBA153D9C3", &g), 0);
  EXPECT_LT(CLSIDFromString(u"{F48A68F7-2425-42B8-D570-3FEBA153D9C3}x", &g), 0);
}

TEST_F(FwpEngine, FaultsFireOnTheNthCallOnly) {
  const HANDLE h = session.handle();
  // The second call after arming returns the given code and stores nothing, while the first and
  // third go through, which leaves two filters.
  standin::arm_fault("FwpmFilterAdd0", 2, 0x80320099u);
  EXPECT_EQ(add_filter(h, {.sublayer = kSublayer}), 0u);
  EXPECT_EQ(add_filter(h, {.sublayer = kSublayer}), 0x80320099u);
  EXPECT_EQ(add_filter(h, {.sublayer = kSublayer}), 0u);
  EXPECT_EQ(standin::read_state().filters.size(), 2u);

  standin::arm_null_handle();
  // Starts as a non-null value to prove that the open really writes null while it reports success.
  HANDLE null_session = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &null_session), 0u);
  EXPECT_EQ(null_session, nullptr);
  // Just the fixture's session: the open that gave a null handle is not counted.
  EXPECT_EQ(standin::read_state().counters.sessions_opened, 1u);
}

// The armed filter is still listed in the batch of three but is gone by the time its delete
// arrives, as if another session had been quicker. The next one can still be deleted.
TEST_F(FwpEngine, AnotherSessionCanDeleteAFilterMidWalk) {
  const HANDLE h = session.handle();
  std::vector<UINT64> ids(3);
  for (auto& id : ids) ASSERT_EQ(add_filter(h, {.name = u"doomed", .sublayer = kSublayer}, &id), 0u);
  standin::arm_vanish(1, u"doomed");
  HANDLE e = nullptr;
  ASSERT_EQ(FwpmFilterCreateEnumHandle0(h, nullptr, &e), 0u);
  FWPM_FILTER0** entries = nullptr;
  UINT32 n = 0;
  ASSERT_EQ(FwpmFilterEnum0(h, e, 0xFFFFFFFF, &entries, &n), 0u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(FwpmFilterDeleteById0(h, entries[0]->filterId), code(FWP_E_FILTER_NOT_FOUND));
  EXPECT_EQ(FwpmFilterDeleteById0(h, entries[1]->filterId), 0u);
  FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
  ASSERT_EQ(FwpmFilterDestroyEnumHandle0(h, e), 0u);
}

// Three children add 15 filters each at the same time. An update that overwrote another process's
// change would leave fewer than 45.
TEST_F(FwpEngine, StateIsSharedBetweenProcessesAndNoUpdateIsLost) {
  constexpr int kChildren = 3;
  constexpr int kAdds = 15;
  ASSERT_TRUE(quolm::fwp::testing::run_in_children(kChildren, [] {
    // Each child opens and closes a session of its own, so with the fixture's there are 4 opened
    // and 3 closed. It returns its number of failed calls, 0 when all went well.
    HANDLE h = nullptr;
    int failures = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &h) != 0;
    for (int i = 0; i < kAdds; ++i) failures += add_filter(h, {.sublayer = kSublayer}) != 0;
    return failures + (FwpmEngineClose0(h) != 0);
  }));
  const auto s = standin::read_state();
  EXPECT_EQ(s.filters.size(), static_cast<std::size_t>(kChildren * kAdds));
  EXPECT_EQ(s.counters.sessions_opened, 1u + kChildren);
  EXPECT_EQ(s.counters.sessions_closed, static_cast<std::uint64_t>(kChildren));
  // 45 filters in batches of 7 take several rounds, so this also checks that no filter is skipped
  // or repeated in number between batches.
  EXPECT_EQ(enumerate_ids(session.handle(), 7).size(), s.filters.size());
}

// 0xD800 is half of a surrogate pair and has no valid UTF-8 form, yet the name must come back from
// the state file unchanged.
TEST_F(FwpEngine, NamesNeedNotBeValidUtf16) {
  const char16_t lone[] = {u'Q', 0xD800, 0};
  ASSERT_EQ(add_filter(session.handle(), {.name = lone, .sublayer = kSublayer}), 0u);
  ASSERT_EQ(add_filter(session.handle(), {.name = nullptr, .sublayer = kSublayer}), 0u);
  standin::set_state_folder(folder.path());  // forget this process's copy: read the file
  const auto s = standin::read_state();
  ASSERT_EQ(s.filters.size(), 2u);
  EXPECT_EQ(*s.filters[0].name, std::u16string(lone));
  // A null name stays absent after the round trip and does not turn into an empty text.
  EXPECT_FALSE(s.filters[1].name.has_value());
}

}  // namespace
