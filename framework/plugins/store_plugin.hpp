#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"

namespace quolm::plugins {

enum class StoreCode { kPath = 90, kRead = 91, kWrite = 92 };

// One key-value JSON file. Writes replace the file atomically (temporary file, flush, rename),
// so a crash leaves the old or the new content, never a torn one. Thread: any.
class Store {
 public:
  Store(std::filesystem::path file, nlohmann::json defaults, bool auto_save);

  std::optional<nlohmann::json> get(const std::string& key) const;
  // Each change is written at once when the store saves automatically.
  Result<void> set(const std::string& key, nlohmann::json value);
  Result<bool> erase(const std::string& key);
  Result<void> clear();
  Result<void> reset();  // back to the defaults
  nlohmann::json snapshot() const;
  Result<void> save() const;
  // Reads the file again (an absent file is an empty store).
  Result<void> reload();
  const std::filesystem::path& file() const { return file_; }

 private:
  Result<void> changed();
  Result<void> save_locked() const;

  std::filesystem::path file_;
  nlohmann::json defaults_;
  bool auto_save_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
};

// The open stores by file, kept in the application's managed state so the shell and the pages
// share one store per file. Paths are relative to the application data folder and stay inside it.
class StoreCollection {
 public:
  explicit StoreCollection(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Opens (or returns the open) store of `path`; a new one reads its file.
  Result<std::shared_ptr<Store>> load(std::string_view path, nlohmann::json defaults = nlohmann::json::object(),
                                      bool auto_save = true);
  std::shared_ptr<Store> find(std::string_view path) const;
  // Forgets the open store of `path` (nothing is written); holders keep their copy.
  void unload(std::string_view path);
  // "configuration.json" -> <folder>/configuration.json; absolute paths and ".." are refused.
  Result<std::filesystem::path> resolve(std::string_view path) const;

 private:
  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

// "store" plugin, on resources of the caller's web view:
//   load {path, options?: {autoSave?: bool | number, defaults?: object}} -> rid
//   get_store {path} -> rid | null (only an open store)
// Both answer the id the web view already holds for that store while it is open there, so a
// page that opens the file for every operation adds one entry, not one per call.
//   get {rid, key} -> [value, exists]      set {rid, key, value} -> null     has {rid, key} -> bool
//   delete {rid, key} -> bool   clear {rid}   reset {rid}   keys / values / entries / length {rid}
//   save {rid}   reload {rid}
// autoSave false keeps changes in memory until save; true or a number writes every change.
class StorePlugin final : public framework::Plugin {
 public:
  explicit StorePlugin(std::filesystem::path folder) : stores_(std::make_shared<StoreCollection>(std::move(folder))) {}
  std::string_view name() const override { return "store"; }
  Result<void> initialize(framework::App& app) override;
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;
  const std::shared_ptr<StoreCollection>& stores() const { return stores_; }

 private:
  framework::ResourceId open_entry(const std::shared_ptr<framework::Webview>& webview, std::shared_ptr<Store> store);

  std::shared_ptr<StoreCollection> stores_;
  // Per web view, the id last handed out for each store; checked against the table before reuse.
  std::mutex entries_mutex_;
  std::map<std::weak_ptr<framework::Webview>, std::map<const Store*, framework::ResourceId>, std::owner_less<>>
      entries_;
};

}  // namespace quolm::plugins
