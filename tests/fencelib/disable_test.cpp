// KillSwitchDisable: everything of ours and everything in our two sublayers goes, in an order
// the engine accepts; a failure leaves the later steps' objects, and a later call finishes.
#include "services/Windows/fencelib-src/fencelib.hpp"
#include "tests/fencelib/kill_switch_fixture.hpp"

namespace {

using namespace quolm::fencelib::testing;
using quolm::fwp::testing::TestSession;

constexpr DWORD kRefused = 0x80320099;

class Disable : public KillSwitchTest {
 protected:
  // The kill switch with every kind of permit, plus strangers in and around its sublayers.
  void install_everything() {
    ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
    standin::update_state([](standin::State& s) {
      s.adapters.push_back({GUID{}, u"QuolmVPN", 12});
    });
    ASSERT_EQ(KillSwitchPermitAdapter(u"v4", u"10.0.0.1"), 0u);
    ASSERT_EQ(KillSwitchPermitLan(), 0u);
    ASSERT_EQ(KillSwitchPermitDns(u"v6", u"2001:db8::1"), 0u);
    add_foreign_objects();
    {
      TestSession session;
      ASSERT_EQ(quolm::fwp::testing::add_sublayer(session.handle(), kSecondSublayerKey,
                                                 &kOtherProviderKey),
                0u);
    }
    add_foreign_filter(u"theirs", kSublayerKey, &kOtherProviderKey);   // step 2
    add_foreign_filter(nullptr, kSublayerKey, nullptr);                // step 2
    add_foreign_filter(u"ours elsewhere", kOtherSublayerKey, &kProviderKey);  // step 1
    add_foreign_filter(u"theirs", kSecondSublayerKey, &kOtherProviderKey);   // step 4
    add_foreign_filter(u"untouched", kOtherSublayerKey, &kOtherProviderKey);
  }

  void expect_nothing_of_ours() {
    const auto s = state();
    for (const auto& f : s.filters) {
      EXPECT_FALSE(f.provider && *f.provider == kProviderKey);
      EXPECT_FALSE(f.sublayer == kSublayerKey);
      EXPECT_FALSE(f.sublayer == kSecondSublayerKey);
    }
    EXPECT_FALSE(sublayer_exists(kSublayerKey));
    EXPECT_FALSE(sublayer_exists(kSecondSublayerKey));
    EXPECT_FALSE(provider_installed());
  }
};

TEST_F(Disable, RemovesEverythingOfOursAndEverythingInOurSublayers) {
  install_everything();
  ::testing::internal::CaptureStderr();
  // The engine refuses to delete a sublayer or provider still in use: success means filters
  // went before their sublayers, and both sublayers before the provider.
  ASSERT_EQ(KillSwitchDisable(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  expect_nothing_of_ours();
  const auto s = state();
  ASSERT_EQ(s.filters.size(), 1u);
  EXPECT_EQ(s.filters[0].name, u"untouched");
  EXPECT_TRUE(sublayer_exists(kOtherSublayerKey));
  EXPECT_EQ(KillSwitchStatus(), 1u);
  EXPECT_FALSE(armed());
  EXPECT_EQ(KillSwitchDisable(), 0u);  // nothing left to remove
}

TEST_F(Disable, NothingInstalledIsSuccess) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KillSwitchDisable(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Only the second sublayer, or only the provider: each is removed.
  {
    TestSession session;
    ASSERT_EQ(quolm::fwp::testing::add_sublayer(session.handle(), kSecondSublayerKey, nullptr), 0u);
  }
  add_foreign_filter(u"x", kSecondSublayerKey, nullptr);
  EXPECT_EQ(KillSwitchDisable(), 0u);
  EXPECT_TRUE(state().sublayers.empty());
  EXPECT_TRUE(state().filters.empty());
  {
    TestSession session;
    ASSERT_EQ(quolm::fwp::testing::add_provider(session.handle(), kProviderKey), 0u);
  }
  EXPECT_EQ(KillSwitchDisable(), 0u);
  EXPECT_FALSE(provider_installed());
}

TEST_F(Disable, FailureAtEachStepLeavesTheLaterStepsObjects) {
  struct Case {
    const char* name;
    const char* function;
    std::uint32_t nth;
    bool lines;  // the sweep wrote its line
    bool own_sublayer_left;
    bool second_sublayer_left;
    std::size_t filters_left;  // of the 36 base + 4 foreign ones in our sublayers
  };
  const Case cases[] = {
      {"step 1 enumeration handle", "FwpmFilterCreateEnumHandle0", 1, false, true, true, 39},
      {"step 1 enumeration", "FwpmFilterEnum0", 1, true, true, true, 39},
      {"step 1 deletion", "FwpmFilterDeleteById0", 3, true, true, true, 37},
      {"step 2", "FwpmFilterCreateEnumHandle0", 2, false, true, true, 2},
      {"step 3", "FwpmSubLayerDeleteByKey0", 1, false, true, true, 1},
      {"step 4", "FwpmFilterDeleteById0", 39, true, false, true, 1},
      {"step 5", "FwpmSubLayerDeleteByKey0", 2, false, false, true, 0},
      {"step 6", "FwpmProviderDeleteByKey0", 1, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset_state();
    ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
    add_foreign_objects();
    {
      TestSession session;
      ASSERT_EQ(quolm::fwp::testing::add_sublayer(session.handle(), kSecondSublayerKey, nullptr),
                0u);
    }
    add_foreign_filter(u"theirs", kSublayerKey, &kOtherProviderKey);
    add_foreign_filter(u"ours elsewhere", kOtherSublayerKey, &kProviderKey);
    add_foreign_filter(u"theirs", kSecondSublayerKey, nullptr);
    standin::arm_fault(c.function, c.nth, kRefused);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(KillSwitchDisable(), kRefused);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!lines.empty(), c.lines) << lines;
    EXPECT_EQ(sublayer_exists(kSublayerKey), c.own_sublayer_left);
    EXPECT_EQ(sublayer_exists(kSecondSublayerKey), c.second_sublayer_left);
    EXPECT_TRUE(provider_installed());
    EXPECT_EQ(state().filters.size(), c.filters_left);
    // A later call that is not refused finishes the job.
    EXPECT_EQ(KillSwitchDisable(), 0u);
    expect_nothing_of_ours();
  }
}

TEST_F(Disable, FirstSweepWithNothingToListGoesOnToTheNextStep) {
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  standin::arm_fault("FwpmFilterCreateEnumHandle0", 1, code(FWP_E_FILTER_NOT_FOUND));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KillSwitchDisable(), 0u);  // step 2 takes what step 1 could not list
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  expect_nothing_of_ours();
}

TEST_F(Disable, AFilterThatVanishesDuringTheFirstSweepIsNoFailure) {
  ASSERT_EQ(KillSwitchActivate(app_path_.c_str(), service_path_.c_str()), 0u);
  standin::arm_vanish(1, u"QuolmVPN allow loopback");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(KillSwitchDisable(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  expect_nothing_of_ours();
}

}  // namespace
