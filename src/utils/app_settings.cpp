/*
 * Reads the theme and the floating-window flag from the settings store and passes them to the
 * callbacks of the target. A run first sweeps leftover temporaries, then loads the store, applies
 * the two settings independently of each other, and unloads the store. A missing or malformed
 * setting leaves its callback uncalled, so whatever the application already uses stays in force.
 */
#include "src/utils/app_settings.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "framework/log.hpp"
#include "framework/plugins/store_plugin.hpp"

namespace quolm::utils {

namespace {

constexpr std::string_view kTarget = kAppSettingsTarget;

// The member "value" of an entry; an entry that is no object, or lacks it, counts as null.
nlohmann::json value_of(const nlohmann::json& entry) {
  // Tested first because find is meant for objects. A bare "dark" therefore counts as null, while
  // {"value": "dark"} gives "dark".
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find("value");
  return it == entry.end() ? nlohmann::json(nullptr) : *it;
}

std::string compact(const nlohmann::json& value) {
  // The replace handler keeps a log line from throwing: by default dump raises an exception on a
  // string that is not valid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void apply_theme(const plugins::Store& store, const AppSettingsTarget& target) {
  const auto entry = store.get("Theme");
  if (!entry) {
    QUOLM_INFO(kTarget, "Theme setting not available, using system default");
    return;
  }
  const auto value = value_of(*entry);
  // Points into value, so value has to stay alive and unchanged as long as text is used. Null
  // stands for every type but string.
  const std::string* text = value.is_string() ? value.get_ptr<const std::string*>() : nullptr;
  if (!text || (*text != "dark" && *text != "light")) {
    QUOLM_WARN(kTarget, "theme available but value does not match existing options, skipping theme");
    return;
  }
  QUOLM_INFO(kTarget, "Theme applied from existing configurations: {}", *text);
  // Either callback may be empty; calling an empty std::function would throw.
  if (target.set_theme) target.set_theme(*text == "dark" ? plugins::Theme::kDark : plugins::Theme::kLight);
}

void apply_floating(const plugins::Store& store, const AppSettingsTarget& target) {
  const auto entry = store.get("FloatingWindow");
  if (!entry) {
    QUOLM_INFO(kTarget, "Floating window setting not found in store, using default (false)");
    return;
  }
  QUOLM_INFO(kTarget, "FloatingWindow key found in store: {}", compact(*entry));
  const auto value = value_of(*entry);
  // Strictly a JSON boolean: 1 or "true" is logged and skipped, not converted.
  if (!value.is_boolean()) {
    QUOLM_WARN(kTarget, "FloatingWindow key exists but value is not a boolean: {}", compact(*entry));
    return;
  }
  if (target.set_floating) target.set_floating(value.get<bool>());
}

// The store saves into ".configuration.json.<8 hex>.tmp" beside the file and renames it over; a
// kill between the two leaves the temporary behind, and nothing else ever removes it.
bool is_stale_temporary(const std::string& name) {
  const std::string prefix = "." + std::string(kSettingsFile) + ".";
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kHexDigits = 8;
  // The exact length comes first, which makes the substr below safe to take. The prefix has 20
  // characters, so only names of 20 + 8 + 4 = 32 can match, such as
  // ".configuration.json.1a2b3c4d.tmp".
  if (name.size() != prefix.size() + kHexDigits + kSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const auto hex = std::string_view(name).substr(prefix.size(), kHexDigits);
  // isxdigit is undefined for negative values, hence the cast for bytes above 0x7F.
  return std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// At start no save of ours is under way, so every such temporary is a leftover.
void remove_stale_temporaries(const plugins::StoreCollection& stores) {
  const auto file = stores.resolve(kSettingsFile);
  if (!file) return;
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields an empty range instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(file->parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // The symlink test is needed as well, because is_regular_file follows a link and would accept
    // one that points to a file.
    if (!is_stale_temporary(name) || !entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    if (std::filesystem::remove(entry.path(), ec)) {
      QUOLM_INFO(kTarget, "Removed a settings file left unfinished by an earlier run: {}", name);
    }
  }
}

}  // namespace

void apply_app_settings(plugins::StoreCollection* stores, const AppSettingsTarget& target) {
  QUOLM_TRACE(kTarget, "Applying app settings");
  // Starts out as a failure, so a null stores takes the same exit below as a load that failed.
  Result<std::shared_ptr<plugins::Store>> store = fail(plugins::StoreCode::kRead, "no store plugin");
  if (stores) {
    remove_stale_temporaries(*stores);
    store = stores->load(kSettingsFile);
  }
  if (!store) {
    QUOLM_ERROR(kTarget, "App configuration file does not exists, continue without");
    return;
  }
  apply_theme(**store, target);
  apply_floating(**store, target);
  // Reached only after a successful load, so stores is not null here. Both settings have been read
  // by now.
  stores->unload(kSettingsFile);
  QUOLM_TRACE(kTarget, "App settings configuration done");
}

}  // namespace quolm::utils
