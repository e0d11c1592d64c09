// A fresh stand-in engine in a temporary folder for one test; removed again afterwards.
#pragma once

#include <quolm/fwp/standin.hpp>

#include <string>

#include "tests/support/temp_dir.hpp"

namespace quolm::fwp::testing {

class EngineFolder {
 public:
  // Creates the folder and points this process's engine at it, without flushing each write to
  // disk (nothing in it has to survive the test).
  EngineFolder();
  ~EngineFolder();
  EngineFolder(const EngineFolder&) = delete;
  EngineFolder& operator=(const EngineFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  quolm::testing::TempDir dir_;
  std::string path_ = dir_.path().string();
};

// An open engine session for test code; closed by the destructor.
class TestSession {
 public:
  TestSession();
  ~TestSession();
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// Adds a provider / sublayer / filter through the shim; returns the platform's code.
DWORD add_provider(HANDLE engine, const GUID& key, const char16_t* name = u"test provider");
DWORD add_sublayer(HANDLE engine, const GUID& key, const GUID* provider);

struct FilterSpec {
  const char16_t* name = u"other";
  GUID sublayer{};
  const GUID* provider = nullptr;
  GUID layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  FWP_ACTION_TYPE action = FWP_ACTION_BLOCK;
  UINT8 weight = 1;
  GUID key{};  // zero: the engine picks one
};
DWORD add_filter(HANDLE engine, const FilterSpec& spec, UINT64* id = nullptr);

// Runs `body` in `count` forked processes at once; true when every one returned 0 failures.
bool run_in_children(int count, int (*body)());

// Display names equal to `name`, across the whole engine or within one sublayer.
std::size_t count_named(const standin::State& state, const std::u16string& name);
std::size_t count_named(const standin::State& state, const std::u16string& name, const GUID& sublayer);

}  // namespace quolm::fwp::testing
