#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quolm::plugins {

// The application's per-user folders, each named after its identifier.
struct AppFolders {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path local_data;
  std::filesystem::path cache;
  std::filesystem::path log;

  // XDG folders (with their documented defaults under $HOME); the log folder is <data>/logs.
  static AppFolders from_environment(std::string_view identifier);

  // "AppConfig", "AppData", "AppLocalData", "AppCache", "AppLog"; nothing for another name.
  std::optional<std::filesystem::path> by_name(std::string_view name) const;
  // "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"; nothing for another name.
  std::optional<std::filesystem::path> by_variable(std::string_view variable) const;
};

// A path a page may name: absolute, and without "." or ".." parts. Normal form or nothing.
std::optional<std::filesystem::path> plain_absolute_path(std::string_view text);

}  // namespace quolm::plugins
