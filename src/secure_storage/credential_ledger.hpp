#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/result.hpp"
#include "platform/credential_store/credential_store.hpp"

// The credential store as the secret commands see it: what the program last reported for each
// record is what the store ends up holding. A write or delete that reached the store and then
// failed (no answer in time, the store gone, any other failure it reports) may still be carried
// out later, by a keyring that resumes. Such a record is owed a repair: a failed write owes the
// state before it (the record's old text, or its absence), a failed delete (also one refused
// without asking the store) owes the absence.
// Repairs run before every later call, in the order owed; while one fails, that call fails with
// its text. Owed deletes (which record, never a secret) are also kept in a small file, so the
// next run finishes them before its first call. Owed old texts are kept in memory only.
// Thread: one caller at a time (the credential queue).
namespace quolm::secure_storage {

class CredentialLedger final : public platform::CredentialStore {
 public:
  // `pending_deletes` is the file of owed deletes; empty keeps them in memory only.
  CredentialLedger(platform::CredentialStore& store, std::filesystem::path pending_deletes);
  CredentialLedger(const CredentialLedger&) = delete;
  CredentialLedger& operator=(const CredentialLedger&) = delete;

  // While set, every call fails at once with this error and leaves the store alone.
  void refuse_with(std::optional<Error> error) { refusal_ = std::move(error); }
  // The last "cannot be reached" failure a store call met since the previous take, if any.
  std::optional<Error> take_unreachable() { return std::exchange(unreachable_, std::nullopt); }

 protected:
  Result<std::unique_ptr<platform::CredentialEntry>> open_entry(const platform::CredentialName& name) override;

 private:
  class Entry;
  using State = std::optional<std::string>;  // the stored text; nullopt: no record

  struct Record {
    platform::CredentialName name;
    std::optional<State> known;  // what the store was last seen to hold
    std::optional<State> owed;   // what it must be brought back to
    std::size_t owed_order = 0;
  };

  Record& record(const platform::CredentialName& name);
  // The refusal, or the first repair that fails; nothing when the store holds what was reported.
  std::optional<Error> before_call();
  // Runs one store call; anything it throws becomes a platform failure.
  template <class T, class F>
  Result<T> call(F&& body);
  void owe(Record& record, State state);
  void load_pending();
  void save_pending();

  platform::CredentialStore& store_;
  std::filesystem::path pending_file_;
  bool loaded_ = false;
  std::map<std::string, Record> records_;  // by target name
  std::size_t next_order_ = 0;
  std::optional<Error> refusal_;
  std::optional<Error> unreachable_;
};

}  // namespace quolm::secure_storage
