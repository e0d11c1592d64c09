// The stand-in engine's persistent state: one JSON file per engine folder, read under a shared lock
// and changed only under the exclusive lock of the folder's lock file.
#pragma once

#include <quolm/fwp/standin.hpp>

#include <cstdint>
#include <string>

#include "platform/fd/unique_fd.hpp"

namespace quolm::fwp::standin::detail {

// The engine folder is missing or its state cannot be read: the engine is not running.
struct EngineDown {};
// Another process held the lock for longer than the wait allows (see set_lock_wait).
struct LockTimedOut {};

// This process as the owner of the sessions and enumerations it opens.
Owner current_owner();

// 0-15 for a hex digit, -1 for anything else.
int hex_digit(char c);

using platform::UniqueFd;

// Holds the engine's lock from construction to destruction. Not copyable.
//
// A process that may write the folder takes the exclusive lock and may commit. One that may only
// read it (the desktop user's kill-switch check beside a privileged tunnel service) takes a shared
// lock on a read-only descriptor: it sees the shared objects, keeps its own sessions and
// enumeration handles in the process, and never writes.
class LockedStore {
 public:
  // Throws EngineDown when the folder is missing or its state file does not read (or, with
  // `required` false, yields an empty, unavailable store instead: for calls that work without the
  // engine), and LockTimedOut when the lock is not had within the wait.
  explicit LockedStore(bool required = true);
  ~LockedStore();
  LockedStore(const LockedStore&) = delete;
  LockedStore& operator=(const LockedStore&) = delete;

  bool available() const { return available_; }
  // Only the process's own sessions and enumeration handles may change.
  bool read_only() const { return read_only_; }
  State& state() { return state_; }
  // The filters were changed in place (not only added or deleted).
  void filters_changed() { filters_changed_ = true; }
  // Writes the state back (flushed, then atomically replacing the file; first dropping sessions
  // and enumeration handles of processes that have ended) and leaves it to the next store of this
  // process: state() must not be used afterwards. A read-only store only keeps its own sessions.
  void commit();
  // Leaves the unchanged state to the next store of this process; state() must not be used
  // afterwards.
  void keep();

 private:
  void load(const std::string& path);
  void lend_reader_tables();
  void return_reader_tables();

  UniqueFd lock_;
  std::string folder_;
  bool available_ = false;
  bool read_only_ = false;
  bool lent_ = false;        // the reader's own tables are in state_
  std::uint64_t version_ = 0;  // the lock file's version this state belongs to
  bool filters_changed_ = false;
  State state_;
};

}  // namespace quolm::fwp::standin::detail
