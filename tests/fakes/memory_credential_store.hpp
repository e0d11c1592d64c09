#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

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

}  // namespace quolm::platform
