#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "src/secure_storage/credential_ledger.hpp"

// Where the six secret commands run: off the main thread, for a credential store may keep a call
// waiting until its time-out (a stopped keyring, a store that never answers) and the window must
// go on painting meanwhile; one at a time and in the order they arrive, so that writes the
// interface sends without waiting (a delete, then the signed-out record) reach the store in its
// order. Jobs reach the store through a CredentialLedger, so a write or delete that failed is
// set right before any later job's call.
// Once a call finds the store out of reach (its time-out, no service), the jobs that were
// already waiting fail at once with that same error instead of each waiting its own time-out;
// the first job posted after it asks the store again. Whatever a job throws, the queue goes on
// (a job's invoke, dropped unanswered, rejects itself). Thread: any. Lives as long as any job it
// runs.
namespace quolm::secure_storage {

// The file of owed deletes, in the folder of the settings file "configuration.json". Not in that
// file itself: the interface's store rewrites it whole from its own copy.
inline constexpr std::string_view kPendingCredentialDeletesFile = "pending_credential_deletes.json";

class CredentialQueue {
 public:
  // `pending_deletes`: see CredentialLedger; empty keeps owed deletes in memory only.
  explicit CredentialQueue(platform::CredentialStore& store, std::filesystem::path pending_deletes = {});

  using Job = std::function<void(platform::CredentialStore&)>;
  // Runs `job` on `pool` after every job posted before it has ended.
  void post(const asio::any_io_executor& pool, Job job);

 private:
  struct Queued {
    std::uint64_t number;
    Job job;
  };

  void drain();

  std::mutex mutex_;
  std::deque<Queued> jobs_;
  bool draining_ = false;
  std::uint64_t posted_ = 0;
  // Touched by the draining thread only (one at a time; handed over under the mutex).
  CredentialLedger ledger_;
  std::optional<Error> unreachable_;    // the error the waiting jobs fail with
  std::uint64_t unreachable_upto_ = 0;  // the last job posted before it came
};

}  // namespace quolm::secure_storage
