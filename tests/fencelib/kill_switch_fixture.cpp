/*
 * Gives each test two small executables to permit, and answers questions about the engine by
 * reading a new snapshot of its state on each query. Strangers' objects are added through
 * short-lived sessions of their own, which close when the helper returns. TearDown then compares
 * the counters for sessions, enumerations and allocations, so a leak in the library or in a helper
 * fails the test that caused it.
 */
#include "tests/fencelib/kill_switch_fixture.hpp"

#include <fstream>

namespace quolm::fencelib::testing {

using quolm::fwp::testing::TestSession;

// Each temporary stream closes at the end of its statement, so both files are complete before a
// test passes their paths on.
KillSwitchTest::KillSwitchTest() {
  const std::string app = folder_.path() + "/QuolmVPN.exe";
  const std::string service = folder_.path() + "/tunnel-service.exe";
  std::ofstream(app) << "app";
  std::ofstream(service) << "service";
  app_path_ = standin::utf16(app);
  service_path_ = standin::utf16(service);
}

// A derived fixture that overrides this must call it, or the leak checks are lost.
void KillSwitchTest::TearDown() {
  const auto s = state();
  EXPECT_TRUE(s.open_sessions.empty()) << "a session was left open";
  EXPECT_EQ(s.counters.sessions_opened, s.counters.sessions_closed);
  EXPECT_EQ(s.counters.enums_created, s.counters.enums_destroyed);
  EXPECT_EQ(s.counters.enums_left_at_close, 0u);
  EXPECT_EQ(standin::outstanding_allocations(), 0u) << "platform memory was not freed";
  EXPECT_EQ(standin::bad_frees(), 0u);
}

std::vector<standin::Filter> KillSwitchTest::filters_named(const std::u16string& name) const {
  std::vector<standin::Filter> out;
  // Binding the loop to a data member of the temporary snapshot keeps the whole snapshot alive
  // until the loop ends.
  for (const auto& f : state().filters) {
    if (f.name && *f.name == name) out.push_back(f);
  }
  return out;
}

bool KillSwitchTest::armed() const {
  for (const auto& f : state().filters) {
    // The sublayer is checked first, so a filter of the same name elsewhere does not count as
    // armed. Unnamed filters, and names that do not convert to UTF-8, are passed over.
    if (!(f.sublayer == kSublayerKey) || !f.name) continue;
    const auto text = standin::utf8(*f.name);
    if (text && *text == "QuolmVPN NetBlock") return true;
  }
  return false;
}

bool KillSwitchTest::provider_installed() const {
  for (const auto& p : state().providers) {
    if (p.key == kProviderKey) return true;
  }
  return false;
}

bool KillSwitchTest::sublayer_exists(const GUID& key) const {
  for (const auto& l : state().sublayers) {
    if (l.key == key) return true;
  }
  return false;
}

std::uint64_t KillSwitchTest::calls(const char* function) const {
  const auto s = state();
  const auto it = s.calls.find(function);
  return it == s.calls.end() ? 0 : it->second;
}

standin::Bytes KillSwitchTest::app_id(const std::u16string& path) const {
  FWP_BYTE_BLOB* blob = nullptr;
  if (FwpmGetAppIdFromFileName0(path.c_str(), &blob) != 0) return {};
  standin::Bytes bytes(blob->data, blob->data + blob->size);
  // The bytes are copied out before this frees the platform's blob; without the call, TearDown
  // would report an outstanding allocation.
  FwpmFreeMemory0(reinterpret_cast<void**>(&blob));
  return bytes;
}

// The provider goes in first because the sublayer refers to it. Call this before adding filters
// that name either key. A failed assertion leaves only this helper, not the calling test.
void KillSwitchTest::add_foreign_objects() {
  TestSession session;
  ASSERT_EQ(quolm::fwp::testing::add_provider(session.handle(), kOtherProviderKey), 0u);
  ASSERT_EQ(quolm::fwp::testing::add_sublayer(session.handle(), kOtherSublayerKey,
                                             &kOtherProviderKey),
            0u);
}

UINT64 KillSwitchTest::add_foreign_filter(const char16_t* name, const GUID& sublayer,
                                          const GUID* provider, GUID layer) {
  TestSession session;
  UINT64 id = 0;
  // A fatal assertion cannot be used in a function that returns a value, so a failed add is
  // recorded and the id stays 0.
  EXPECT_EQ(quolm::fwp::testing::add_filter(
                session.handle(),
                {.name = name, .sublayer = sublayer, .provider = provider, .layer = layer}, &id),
            0u);
  return id;
}

}  // namespace quolm::fencelib::testing
