// The library's internal sweeps and activation body, called directly in a test session.
#include "services/Windows/fencelib-src/kill_switch.hpp"
#include "tests/fencelib/kill_switch_fixture.hpp"

#include <optional>

namespace {

using namespace quolm::fencelib::testing;
using quolm::fencelib::DeleteFiltersInSublayer;
using quolm::fencelib::DeleteFiltersOfProvider;
using quolm::fencelib::DeleteOwnFiltersByName;
using quolm::fwp::testing::TestSession;

constexpr DWORD kRefused = 0x80320099;

// Works one level below the exports. SetUp opens a session of its own and creates just the
// provider and our sublayer, without activating, so the lists start with no filters of ours and
// the call counts belong to the sweeps alone.
class Sweeps : public KillSwitchTest {
 protected:
  void SetUp() override {
    session_.emplace();
    ASSERT_EQ(quolm::fwp::testing::add_provider(handle(), kProviderKey), 0u);
    ASSERT_EQ(quolm::fwp::testing::add_sublayer(handle(), kSublayerKey, &kProviderKey), 0u);
    add_foreign_objects();
  }
  void TearDown() override {
    session_.reset();  // closed before the fixture counts open sessions
    KillSwitchTest::TearDown();
  }
  // Valid only between SetUp and TearDown, while session_ holds a value.
  HANDLE handle() const { return session_->handle(); }

  std::vector<std::u16string> names_left() const {
    std::vector<std::u16string> out;
    for (const auto& f : state().filters) out.push_back(f.name.value_or(u"<none>"));
    return out;
  }

  // Optional, so that SetUp can open the session and TearDown can close it ahead of the base
  // class.
  std::optional<TestSession> session_;
};

TEST_F(Sweeps, NullSessionDoesNothing) {
  ::testing::internal::CaptureStderr();
  // 6 is ERROR_INVALID_HANDLE. The sweeps return it before they ask for an enumeration, and they
  // write nothing to stderr.
  EXPECT_EQ(DeleteFiltersInSublayer(nullptr, kSublayerKey), 6u);
  EXPECT_EQ(DeleteOwnFiltersByName(nullptr, u"x"), 6u);
  EXPECT_EQ(DeleteFiltersOfProvider(nullptr, kProviderKey), 6u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls("FwpmFilterCreateEnumHandle0"), 0u);
}

TEST_F(Sweeps, ByNameMatchesTheWholeNameInOurSublayer) {
  const char16_t* kept[] = {u"QuolmVPN allow interface ", u"quolmvpn allow interface",
                            u"QuolmVPN allow interfac", u"QuolmVPN allow interfaces", u""};
  for (const char16_t* name : kept) add_foreign_filter(name, kSublayerKey, &kProviderKey);
  add_foreign_filter(nullptr, kSublayerKey, &kProviderKey);
  add_foreign_filter(u"QuolmVPN allow interface", kOtherSublayerKey, &kProviderKey);
  // This one and the next carry another provider or none, and both are deleted: the sweep by name
  // looks at sublayer and name only.
  add_foreign_filter(u"QuolmVPN allow interface", kSublayerKey, &kOtherProviderKey,
                     FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6);
  add_foreign_filter(u"QuolmVPN allow interface", kSublayerKey, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DeleteOwnFiltersByName(handle(), u"QuolmVPN allow interface"), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Of the seven left, the last has the full name but lies in the other sublayer.
  EXPECT_EQ(names_left(),
            (std::vector<std::u16string>{u"QuolmVPN allow interface ", u"quolmvpn allow interface",
                                         u"QuolmVPN allow interfac", u"QuolmVPN allow interfaces",
                                         u"", u"<none>", u"QuolmVPN allow interface"}));
  // Again: nothing matches, nothing happens.
  EXPECT_EQ(DeleteOwnFiltersByName(handle(), u"QuolmVPN allow interface"), 0u);
  EXPECT_EQ(state().filters.size(), 7u);
}

TEST_F(Sweeps, ByProviderIgnoresSublayerAndName) {
  add_foreign_filter(u"a", kSublayerKey, &kProviderKey);
  add_foreign_filter(nullptr, kOtherSublayerKey, &kProviderKey);
  add_foreign_filter(u"b", kSublayerKey, nullptr);
  add_foreign_filter(u"c", kSublayerKey, &kOtherProviderKey);
  EXPECT_EQ(DeleteFiltersOfProvider(handle(), kProviderKey), 0u);
  // "a" and the unnamed filter go although they lie in different sublayers. "b" has no provider
  // and "c" another one, so both stay.
  EXPECT_EQ(names_left(), (std::vector<std::u16string>{u"b", u"c"}));
}

TEST_F(Sweeps, BySublayerIgnoresProviderAndName) {
  add_foreign_filter(u"a", kSublayerKey, &kProviderKey);
  add_foreign_filter(nullptr, kSublayerKey, nullptr);
  add_foreign_filter(u"b", kSublayerKey, &kOtherProviderKey);
  add_foreign_filter(u"c", kOtherSublayerKey, &kProviderKey);
  EXPECT_EQ(DeleteFiltersInSublayer(handle(), kSublayerKey), 0u);
  // Only the filter in the other sublayer is left, even though our provider owns it.
  EXPECT_EQ(names_left(), (std::vector<std::u16string>{u"c"}));
  EXPECT_EQ(DeleteFiltersInSublayer(handle(), kSecondSublayerKey), 0u);  // no such
  EXPECT_EQ(names_left(), (std::vector<std::u16string>{u"c"}));
}

TEST_F(Sweeps, AWalkCostsTwoEnumerationsAndOneDeletionPerMatch) {
  for (int i = 0; i < 5; ++i) add_foreign_filter(u"x", kSublayerKey, nullptr);
  for (int i = 0; i < 3; ++i) add_foreign_filter(u"y", kOtherSublayerKey, nullptr);
  EXPECT_EQ(DeleteFiltersInSublayer(handle(), kSublayerKey), 0u);
  // The first request returns the list and the second finds nothing more, which ends the walk. The
  // three filters elsewhere cost no deletion.
  EXPECT_EQ(calls("FwpmFilterEnum0"), 2u);
  EXPECT_EQ(calls("FwpmFilterDeleteById0"), 5u);
}

TEST_F(Sweeps, DeletionFailureWritesOneLineAndStopsTheWalk) {
  for (const char16_t* name : {u"1", u"2", u"3", u"4"}) {
    add_foreign_filter(name, kSublayerKey, nullptr);
  }
  standin::arm_fault("FwpmFilterDeleteById0", 2, kRefused);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DeleteFiltersInSublayer(handle(), kSublayerKey), kRefused);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to delete filter, error: 2150760601\n");
  // "1" was deleted before the fault and stays deleted. "2" was refused, and "3" and "4" were
  // never tried.
  EXPECT_EQ(names_left(), (std::vector<std::u16string>{u"2", u"3", u"4"}));
}

TEST_F(Sweeps, EnumerationFailureWritesOneLineAndKeepsEarlierDeletions) {
  add_foreign_filter(u"1", kSublayerKey, nullptr);
  standin::arm_fault("FwpmFilterEnum0", 2, kRefused);  // the request after the whole list
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DeleteFiltersInSublayer(handle(), kSublayerKey), kRefused);
  // The code is printed in decimal: 2150760601 is 0x80320099.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to enumerate filters, error: 2150760601\n");
  // The one filter was deleted before the second request failed, so an error result does not mean
  // that nothing was changed.
  EXPECT_TRUE(state().filters.empty());

  standin::arm_fault("FwpmFilterCreateEnumHandle0", 1, kRefused);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DeleteFiltersInSublayer(handle(), kSublayerKey), kRefused);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no line for the handle
}

TEST_F(Sweeps, AFilterDeletedElsewhereIsSkippedAndTheWalkGoesOn) {
  for (const char16_t* name : {u"a", u"gone", u"b"}) add_foreign_filter(name, kSublayerKey, nullptr);
  standin::arm_vanish(1, u"gone");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DeleteFiltersInSublayer(handle(), kSublayerKey), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(state().filters.empty());
  // The deletion of the vanished filter is attempted as well and counts, but its failure is not
  // treated as an error.
  EXPECT_EQ(calls("FwpmFilterDeleteById0"), 3u);
}

TEST_F(Sweeps, UnparsableBuildTimeNameServersLeaveOnlyTheirPermitsOut) {
  const auto before = state().filters.size();
  // Runs the activation in the test's session, with the provider and sublayer from SetUp already
  // there, and with name servers that do not parse.
  EXPECT_EQ(quolm::fencelib::activate(handle(), app_path_.c_str(), service_path_.c_str(),
                                      "not-an-address", "also not"),
            0u);
  // Four fewer than the usual 36: two name servers with one permit on each of two layers.
  EXPECT_EQ(state().filters.size() - before, 32u);
  EXPECT_TRUE(filters_named(u"QuolmVPN allow remote DNS").empty());
  EXPECT_TRUE(armed());
  // The DNS block is still added in full, so without the permits name lookups stay closed and do
  // not fall open.
  EXPECT_EQ(filters_named(u"QuolmVPN DNSBlock").size(), 4u);
}

}  // namespace
