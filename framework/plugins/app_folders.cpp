/*
 * Works out the application's per-user folders from the environment and finds them again by page
 * name or by scope variable. Everything here is computed on text: no folder is created and no path
 * is looked up on disk.
 */
#include "framework/plugins/app_folders.hpp"

#include <cstdlib>

namespace quolm::plugins {

namespace {

// An unset, empty or relative variable counts as absent, and the fallback is then joined to HOME.
// Without a usable HOME the root stands in, so ".config" becomes "/.config".
std::filesystem::path xdg(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value && *value && std::filesystem::path(value).is_absolute()) {
    return value;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / fallback_under_home;
}

}  // namespace

AppFolders AppFolders::from_environment(std::string_view identifier) {
  const std::string id(identifier);
  AppFolders f;
  f.config = xdg("XDG_CONFIG_HOME", ".config") / id;
  f.data = xdg("XDG_DATA_HOME", ".local/share") / id;
  // Both names lead to one folder here, so a scope entry for "$APPLOCALDATA" also covers what
  // "$APPDATA" names.
  f.local_data = f.data;
  f.cache = xdg("XDG_CACHE_HOME", ".cache") / id;
  f.log = f.data / "logs";
  return f;
}

std::optional<std::filesystem::path> AppFolders::by_name(std::string_view name) const {
  if (name == "AppConfig") return config;
  if (name == "AppData") return data;
  if (name == "AppLocalData") return local_data;
  if (name == "AppCache") return cache;
  if (name == "AppLog") return log;
  return std::nullopt;
}

std::optional<std::filesystem::path> AppFolders::by_variable(std::string_view variable) const {
  if (variable == "$APPCONFIG") return config;
  if (variable == "$APPDATA") return data;
  if (variable == "$APPLOCALDATA") return local_data;
  if (variable == "$APPCACHE") return cache;
  if (variable == "$APPLOG") return log;
  return std::nullopt;
}

std::optional<std::filesystem::path> plain_absolute_path(std::string_view text) {
  // A NUL would end the path early in system calls that take C strings, so the file reached would
  // differ from the text that was checked.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path path(text);
  if (!path.is_absolute()) return std::nullopt;
  // Checked before normalising, which would fold "/a/../b" into "/b" and hide the "..". Doubled
  // slashes do pass: "/a//b" comes back as "/a/b".
  for (const auto& part : path) {
    if (part == "." || part == "..") return std::nullopt;
  }
  return path.lexically_normal();
}

}  // namespace quolm::plugins
