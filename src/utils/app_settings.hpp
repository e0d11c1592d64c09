#pragma once

#include <functional>

#include "framework/plugins/host_api.hpp"

namespace quolm::plugins {
class StoreCollection;
}

// The two user settings that survive a restart, read once at start-up from the interface's
// key-value store file "configuration.json" and applied before the main window is first shown.
namespace quolm::utils {

inline constexpr std::string_view kAppSettingsTarget = "quolm_desktop_app_lib::utils::app_settings";
inline constexpr std::string_view kSettingsFile = "configuration.json";

// Where the settings go.
struct AppSettingsTarget {
  std::function<void(plugins::Theme)> set_theme;  // the whole application's theme
  std::function<void(bool)> set_floating;         // FloatingWindowState, when it is registered
};

// Reads "Theme" ("dark" or "light") and "FloatingWindow" ({"value": bool}); every failure is
// logged and absorbed, and a store that cannot be opened (a missing folder, a corrupt file)
// applies nothing. The file is never written; the store is released from `stores` afterwards.
// First removes the temporaries that a save cut short by a kill left beside the file.
// `stores` may be null (no store plugin): treated as a store that cannot be opened. Thread: main.
void apply_app_settings(plugins::StoreCollection* stores, const AppSettingsTarget& target);

}  // namespace quolm::utils
