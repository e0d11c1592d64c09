#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store/credential_store.hpp"

namespace quolm::platform {

// An in-memory store that counts what reaches it, to show what the shared checks refuse first.
class MemoryStore final : public CredentialStore {
 public:
  std::map<std::string, std::string> secrets;
  int writes = 0;
  int opens = 0;

 protected:
  Result<std::unique_ptr<CredentialEntry>> open_entry(const CredentialName& name) override {
    ++opens;
    return std::unique_ptr<CredentialEntry>(std::make_unique<Entry>(*this, name.target()));
  }

 private:
  class Entry final : public CredentialEntry {
   public:
    Entry(MemoryStore& store, std::string target) : store_(store), target_(std::move(target)) {}
    Result<std::string> get_password() override {
      auto it = store_.secrets.find(target_);
      if (it == store_.secrets.end()) return fail(CredentialCode::kNoEntry, std::string(credential_texts::kNoEntry));
      return it->second;
    }
    Result<void> delete_credential() override {
      if (store_.secrets.erase(target_) == 0) {
        return fail(CredentialCode::kNoEntry, std::string(credential_texts::kNoEntry));
      }
      return {};
    }

   protected:
    Result<void> write_password(std::string_view text) override {
      ++store_.writes;
      store_.secrets[target_] = std::string(text);
      return {};
    }

   private:
    MemoryStore& store_;
    std::string target_;
  };
};

// A MemoryStore put behind faults. kNoAnswer stands for a store that stops answering: every call
// gives up with the time-out text; a write or delete that gave up is held and carried out on
// resume(), as a keyring that was stopped with the call already on the bus does. kThrow throws
// a value that is no std::exception. `asked` counts the calls that reached this store.
class FaultyStore final : public CredentialStore {
 public:
  enum class Fault { kNone, kNoAnswer, kThrow };
  static constexpr std::string_view kNoAnswerText =
      "Couldn't access platform secure storage: the Secret Service did not answer within 5000 ms";

  explicit FaultyStore(MemoryStore& inner) : inner_(inner) {}

  Fault fault = Fault::kNone;
  int asked = 0;

  // Answers again, first carrying out the calls it had given up on, in their order (none when
  // `lands` is false: a store replaced by another never does them).
  void resume(bool lands = true) {
    fault = Fault::kNone;
    if (lands) {
      for (auto& late : held_) late();
    }
    held_.clear();
  }

 protected:
  Result<std::unique_ptr<CredentialEntry>> open_entry(const CredentialName& name) override {
    auto inner = inner_.open(name);
    if (!inner) return tl::unexpected(inner.error());
    return std::unique_ptr<CredentialEntry>(std::make_unique<Entry>(*this, std::move(*inner)));
  }

 private:
  class Entry final : public CredentialEntry {
   public:
    Entry(FaultyStore& store, std::unique_ptr<CredentialEntry> inner)
        : store_(store), inner_(std::shared_ptr<CredentialEntry>(std::move(inner))) {}
    Result<std::string> get_password() override {
      if (auto refused = store_.fault_now()) return tl::unexpected(*refused);
      return inner_->get_password();
    }
    Result<void> delete_credential() override {
      if (auto refused = store_.fault_now()) {
        store_.held_.push_back([inner = inner_] { (void)inner->delete_credential(); });
        return tl::unexpected(*refused);
      }
      return inner_->delete_credential();
    }

   protected:
    Result<void> write_password(std::string_view text) override {
      if (auto refused = store_.fault_now()) {
        store_.held_.push_back([inner = inner_, text = std::string(text)] { (void)inner->set_password(text); });
        return tl::unexpected(*refused);
      }
      return inner_->set_password(text);
    }

   private:
    FaultyStore& store_;
    std::shared_ptr<CredentialEntry> inner_;
  };

  std::optional<Error> fault_now() {
    ++asked;
    if (fault == Fault::kThrow) throw 7;  // NOLINT: the point is a value that is no std::exception
    if (fault == Fault::kNoAnswer)
      return Error{static_cast<int>(CredentialCode::kNoStorageAccess), std::string(kNoAnswerText)};
    return std::nullopt;
  }

  MemoryStore& inner_;
  std::vector<std::function<void()>> held_;
};

}  // namespace quolm::platform
