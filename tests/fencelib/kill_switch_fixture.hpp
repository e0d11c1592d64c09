// A fresh stand-in engine per test, two executables to permit, and the checks every kill-switch
// test ends with: every session closed, every enumeration destroyed, every platform allocation
// freed.
#pragma once

#include "tests/platform/fwp/support/engine_folder.hpp"

#include <quolm/fwp/fwp_shim.hpp>
#include <quolm/fwp/standin.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quolm::fencelib::testing {

namespace standin = quolm::fwp::standin;

inline constexpr GUID kProviderKey = {
    0x52bc5a6b, 0x2b0a, 0x4fe2, {0x90, 0x05, 0x26, 0x7d, 0xfd, 0xaf, 0x47, 0x53}};
inline constexpr GUID kSublayerKey = {
    0x2da9e726, 0x5fbf, 0x4494, {0x8b, 0x9c, 0x11, 0x13, 0x9b, 0x08, 0xd6, 0xa6}};
inline constexpr GUID kSecondSublayerKey = {
    0xe168df3c, 0xb1d8, 0x4776, {0xaf, 0x58, 0x67, 0x33, 0xd2, 0x64, 0x8d, 0xb5}};
inline constexpr GUID kOtherProviderKey = {0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
inline constexpr GUID kOtherSublayerKey = {0x0BADF00D, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

inline DWORD code(HRESULT hr) { return static_cast<DWORD>(hr); }

class KillSwitchTest : public ::testing::Test {
 protected:
  KillSwitchTest();
  void TearDown() override;

  // The engine's state as another process would read it.
  standin::State state() const { return standin::read_state(); }
  std::vector<standin::Filter> filters_named(const std::u16string& name) const;
  // The desktop program's reading: a filter of our sublayer named exactly "QuolmVPN NetBlock".
  bool armed() const;
  bool provider_installed() const;
  bool sublayer_exists(const GUID& key) const;
  std::uint64_t calls(const char* function) const;
  // The identifier the platform makes of one of our test executables.
  standin::Bytes app_id(const std::u16string& path) const;

  // A provider and sublayer of someone else, and a filter of theirs (or none) anywhere.
  void add_foreign_objects();
  UINT64 add_foreign_filter(const char16_t* name, const GUID& sublayer, const GUID* provider,
                            GUID layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4);

  quolm::fwp::testing::EngineFolder folder_;
  std::u16string app_path_;
  std::u16string service_path_;
};

}  // namespace quolm::fencelib::testing
