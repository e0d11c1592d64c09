/*
 * Wraps a credential store and keeps it in step with what callers were told, even when a failed
 * call takes effect later. Entries opened for the same target name share one Record. A get, write
 * or delete first goes through before_call, which repairs owed records, and then through call,
 * which turns exceptions into errors. The outcome updates the record: known after a clear answer,
 * owed after a doubtful one. Owed deletes also go through save_pending to a file that load_pending
 * reads before the first repair.
 */
#include "src/secure_storage/credential_ledger.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/log.hpp"

namespace quolm::secure_storage {
namespace {

constexpr std::string_view kTarget = "quolm_desktop_app_lib::secure_storage::credential_ledger";

using platform::CredentialCode;

bool is(const Error& error, CredentialCode code) { return error.code == static_cast<int>(code); }

// A failure after which the store may still carry the call out. The shared checks' refusals
// (too long, invalid, not text) happen before the store is asked.
bool reached_store(const Error& error) {
  return is(error, CredentialCode::kNoStorageAccess) || is(error, CredentialCode::kPlatformFailure);
}

}  // namespace

// Holds references to the ledger and to its record, so an entry must not outlive the ledger. The
// record reference stays good while the ledger lives, since std::map does not move its elements
// and the ledger never erases one.
class CredentialLedger::Entry final : public platform::CredentialEntry {
 public:
  Entry(CredentialLedger& ledger, Record& record, std::unique_ptr<platform::CredentialEntry> inner)
      : ledger_(ledger), record_(record), inner_(std::move(inner)) {}

  Result<std::string> get_password() override {
    if (auto refused = ledger_.before_call()) return tl::unexpected(*refused);
    auto text = ledger_.call<std::string>([&] { return inner_->get_password(); });
    // Other failures say nothing about the content, so known keeps its earlier value.
    if (text) {
      record_.known = *text;
    } else if (is(text.error(), CredentialCode::kNoEntry)) {
      record_.known = State{};
    }
    return text;
  }

  Result<void> delete_credential() override {
    if (auto refused = ledger_.before_call()) {
      // Not done, but still asked for: a sign-out's delete must not be lost to a hung store.
      ledger_.owe(record_, State{});
      return tl::unexpected(*refused);
    }
    auto deleted = ledger_.call<void>([&] { return inner_->delete_credential(); });
    if (deleted || is(deleted.error(), CredentialCode::kNoEntry)) {
      record_.known = State{};
    } else {
      // The page asked for the record to go: it goes as soon as the store answers.
      ledger_.owe(record_, State{});
    }
    return deleted;
  }

 protected:
  Result<void> write_password(std::string_view text) override {
    if (auto refused = ledger_.before_call()) return tl::unexpected(*refused);
    if (!record_.known) {
      // What a failed write must leave behind; unknown so far in this run.
      auto old = ledger_.call<std::string>([&] { return inner_->get_password(); });
      if (old) {
        record_.known = *old;
      } else if (is(old.error(), CredentialCode::kNoEntry) || is(old.error(), CredentialCode::kBadEncoding)) {
        // A stored value that is not text cannot be written back: a failed write removes it.
        record_.known = State{};
      } else {
        return tl::unexpected(old.error());
      }
    }
    // Copied before the write, because a failure in doubt must restore this state. With "A"
    // stored, a write of "B" that ends in kPlatformFailure owes "A"; the next call writes "A" back
    // before doing its own work.
    State before = *record_.known;
    auto written = ledger_.call<void>([&] { return inner_->set_password(text); });
    if (written) {
      record_.known = std::string(text);
    } else if (reached_store(written.error())) {
      ledger_.owe(record_, std::move(before));
    }
    return written;
  }

 private:
  CredentialLedger& ledger_;
  Record& record_;
  std::unique_ptr<platform::CredentialEntry> inner_;
};

CredentialLedger::CredentialLedger(platform::CredentialStore& store, std::filesystem::path pending_deletes)
    : store_(store), pending_file_(std::move(pending_deletes)) {}

Result<std::unique_ptr<platform::CredentialEntry>> CredentialLedger::open_entry(const platform::CredentialName& name) {
  auto inner = store_.open(name);
  if (!inner) return tl::unexpected(inner.error());
  return std::unique_ptr<platform::CredentialEntry>(std::make_unique<Entry>(*this, record(name), std::move(*inner)));
}

CredentialLedger::Record& CredentialLedger::record(const platform::CredentialName& name) {
  // try_emplace keeps an existing record, so what is known or owed survives when the same name is
  // opened again.
  auto [it, added] = records_.try_emplace(name.target());
  if (added) it->second.name = name;
  return it->second;
}

template <class T, class F>
Result<T> CredentialLedger::call(F&& body) {
  Result<T> result = fail(CredentialCode::kPlatformFailure, platform::credential_texts::platform_failure("no answer"));
  try {
    result = body();
  } catch (const std::exception& e) {
    QUOLM_ERROR(kTarget, "credential store call threw: {}", e.what());
    result = fail(CredentialCode::kPlatformFailure, platform::credential_texts::platform_failure("unexpected failure"));
  } catch (...) {
    QUOLM_ERROR(kTarget, "credential store call threw an unknown exception");
    result = fail(CredentialCode::kPlatformFailure, platform::credential_texts::platform_failure("unexpected failure"));
  }
  // Only this code marks the store as out of reach; a plain platform failure does not. The error
  // stays until take_unreachable, and a newer one replaces it.
  if (!result && is(result.error(), CredentialCode::kNoStorageAccess)) unreachable_ = result.error();
  return result;
}

void CredentialLedger::owe(Record& record, State state) {
  // What the store holds is now uncertain, so known is dropped. A new debt replaces an earlier one
  // for the same record and moves it to the back of the order.
  record.known.reset();
  record.owed = std::move(state);
  record.owed_order = next_order_++;
  // An owed text needs no save: write_password gets here only after before_call has settled every
  // debt, so it cannot displace a delete that is listed in the file.
  if (!record.owed->has_value()) save_pending();
}

std::optional<Error> CredentialLedger::before_call() {
  if (refusal_) return refusal_;
  if (!loaded_) load_pending();
  std::vector<Record*> owed;
  for (auto& [target, record] : records_) {
    if (record.owed) owed.push_back(&record);
  }
  std::sort(owed.begin(), owed.end(), [](const Record* a, const Record* b) { return a->owed_order < b->owed_order; });
  for (Record* record : owed) {
    auto entry = store_.open(record->name);
    if (!entry) return entry.error();
    const State& want = *record->owed;
    Result<void> done = want ? call<void>([&] { return (*entry)->set_password(*want); })
                             : call<void>([&] { return (*entry)->delete_credential(); });
    // A delete that finds no entry has reached its goal and counts as done. Any other failure ends
    // the pass: this record and those after it stay owed for the next call.
    if (!done && !(!want && is(done.error(), CredentialCode::kNoEntry))) {
      QUOLM_WARN(kTarget, "credential record {} still differs from what was reported: {}", record->name.user,
                 done.error().message);
      return done.error();
    }
    QUOLM_INFO(kTarget, "credential record {} brought back to what was reported ({})", record->name.user,
               want ? "rewritten" : "deleted");
    record->known = std::move(*record->owed);
    record->owed.reset();
    if (!want) save_pending();
  }
  return std::nullopt;
}

// The file: {"pending_deletes": [{"service": "...", "user": "..."}, ...]} in the order owed.
void CredentialLedger::load_pending() {
  // Set before the read, so a missing or unreadable file is tried once and not at every call.
  loaded_ = true;
  if (pending_file_.empty()) return;
  std::ifstream in(pending_file_);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  const auto list = doc.is_object() ? doc.find("pending_deletes") : doc.end();
  if (doc.is_discarded() || !doc.is_object() || list == doc.end() || !list->is_array()) {
    QUOLM_WARN(kTarget, "unreadable list of pending credential deletes ignored");
    return;
  }
  for (const auto& item : *list) {
    if (!item.is_object() || !item.contains("service") || !item.contains("user") || !item["service"].is_string() ||
        !item["user"].is_string()) {
      continue;
    }
    // The numbers follow the file's order. If a target is listed twice, the later position counts:
    // A, B, A gives A order 2 and B order 1, so B is deleted first.
    Record& r = record({item["service"].get<std::string>(), item["user"].get<std::string>()});
    r.known.reset();
    r.owed = State{};
    r.owed_order = next_order_++;
  }
}

void CredentialLedger::save_pending() {
  if (pending_file_.empty()) return;
  std::vector<const Record*> owed;
  for (const auto& [target, record] : records_) {
    // The outer optional says that something is owed, the inner one that it is a text. Outer set
    // with inner empty is a delete.
    if (record.owed && !record.owed->has_value()) owed.push_back(&record);
  }
  std::sort(owed.begin(), owed.end(), [](const Record* a, const Record* b) { return a->owed_order < b->owed_order; });
  std::error_code ec;
  if (owed.empty()) {
    std::filesystem::remove(pending_file_, ec);
    if (ec) QUOLM_WARN(kTarget, "cannot remove the list of pending credential deletes: {}", ec.message());
    return;
  }
  auto list = nlohmann::json::array();
  for (const Record* r : owed) list.push_back({{"service", r->name.service}, {"user", r->name.user}});
  std::filesystem::create_directories(pending_file_.parent_path(), ec);
  // Written beside and renamed over, so a kill leaves the old list or the new one, whole.
  auto temp = pending_file_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << nlohmann::json{{"pending_deletes", list}}.dump();
    // Closed before the test, so that a failed flush is caught before the rename can replace the
    // old list.
    out.close();
    if (!out) {
      QUOLM_WARN(kTarget, "cannot write the list of pending credential deletes");
      return;
    }
  }
  std::filesystem::rename(temp, pending_file_, ec);
  if (ec) QUOLM_WARN(kTarget, "cannot write the list of pending credential deletes: {}", ec.message());
}

}  // namespace quolm::secure_storage
