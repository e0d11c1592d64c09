// The stand-in engine's persistent state: one JSON file per engine folder, changed only while the
// folder's lock file is held.
#pragma once

#include <quolm/fwp/standin.hpp>

#include <string>

namespace quolm::fwp::standin::detail {

// The engine folder is missing or its state cannot be read: the engine is not running.
struct EngineDown {};

// Holds the engine's lock from construction to destruction. Not copyable.
class LockedStore {
 public:
  // Throws EngineDown when the folder is missing (or, with `required` false, yields an empty,
  // unlocked store instead: for calls that work without the engine).
  explicit LockedStore(bool required = true);
  ~LockedStore();
  LockedStore(const LockedStore&) = delete;
  LockedStore& operator=(const LockedStore&) = delete;

  bool available() const { return fd_ >= 0; }
  State& state() { return state_; }
  // The filters were changed in place (not only added or deleted).
  void filters_changed() { filters_changed_ = true; }
  // Writes the state back (atomically replacing the file) and leaves it to the next store of
  // this process: state() must not be used afterwards.
  void commit();
  // Leaves the unchanged state to the next store of this process; state() must not be used
  // afterwards.
  void keep();

 private:
  int fd_ = -1;
  std::string folder_;
  std::uint64_t version_ = 0;  // the lock file's version this state belongs to
  bool filters_changed_ = false;
  State state_;
};

}  // namespace quolm::fwp::standin::detail
