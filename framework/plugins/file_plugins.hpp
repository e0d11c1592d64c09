#pragma once

#include <string>

#include "framework/app.hpp"
#include "framework/plugins/app_folders.hpp"

// The plugins that read the application's folders.
namespace quolm::plugins {

// "path": resolve_directory {directory: "AppConfig" | "AppData" | "AppLocalData" | "AppCache" | "AppLog",
//                            path?: text} -> the folder (joined with the relative `path`) as text
class PathPlugin final : public framework::Plugin {
 public:
  explicit PathPlugin(AppFolders folders) : folders_(std::move(folders)) {}
  std::string_view name() const override { return "path"; }
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;

 private:
  AppFolders folders_;
};

// "fs": the line reader, confined to the plugin's scope ({"path": "$APPLOG/*"} names the entries
// directly in the log folder; "$APPLOG" the folder itself).
//   read_text_file_lines {path} -> reader id (u32)
//   read_text_file_lines_next {rid} -> {"lines": [text...], "done": bool}  (up to 1000 lines a call;
//                                       the reader closes itself once done)
class FsPlugin final : public framework::Plugin {
 public:
  static constexpr std::size_t kLinesPerCall = 1000;
  explicit FsPlugin(AppFolders folders) : folders_(std::move(folders)) {}
  std::string_view name() const override { return "fs"; }
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;

  // True when the allow list admits the path and the deny list does not.
  bool in_scope(const std::filesystem::path& path, const framework::CommandScope& scope) const;

 private:
  AppFolders folders_;
};

// "resources": close {rid} -> null (drops one entry of the caller's resource table)
class ResourcesPlugin final : public framework::Plugin {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;
};

// "os": platform {} -> the platform set at build time ("windows" unless configured otherwise)
class OsPlugin final : public framework::Plugin {
 public:
  static constexpr std::string_view kBuildPlatform = QUOLM_OS_PLATFORM;
  explicit OsPlugin(std::string platform = std::string(kBuildPlatform)) : platform_(std::move(platform)) {}
  std::string_view name() const override { return "os"; }
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;

 private:
  std::string platform_;
};

}  // namespace quolm::plugins
