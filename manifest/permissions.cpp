/*
 * Expands a literal list of plugins and their commands into the permission table of window `main`,
 * then narrows some of those grants with scopes. Each command first gets an entry keyed by plugin
 * and command; the opener's URL command and the http commands then receive a scope number, and the
 * URL patterns stored under that number are built from the hosts the caller passes in. File access
 * is described separately, by a global scope under "fs". The entries have to exist before the
 * scope numbers are attached, because that step looks them up by key.
 */
#include "manifest/permissions.hpp"

#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

#include "manifest/build_settings.hpp"

namespace quolm::manifest {

namespace {

// Holds views and a list that own nothing, so rows have to be written as literals, as in the table
// below.
struct PluginGrant {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// What the plugins' default sets and the application's own grants resolve to for window `main`.
const std::initializer_list<PluginGrant> kGrants = {
    {"app", {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
             "set_app_theme", "supports_multiple_windows", "version"}},
    {"clipboard-manager", {"write_text"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"exists", "fstat", "lstat", "open", "read", "read_dir", "read_file", "read_text_file",
            "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "unwatch", "watch"}},
    {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"positioner", {"move_window", "move_window_constrained", "set_tray_icon_state"}},
    {"resources", {"close"}},
    {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
               "save", "set", "values"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
                "start_dragging", "theme", "title"}},
};

// The double braces matter: a list of one key/value pair becomes the object {"url": ...}, while
// single braces would give a two-element array.
nlohmann::json url_entry(std::string url) { return nlohmann::json{{"url", std::move(url)}}; }

}  // namespace

// The values are matched to the members by position (web, account, blog, api). All four are
// strings, so a swapped pair would still compile and would send a scope to the wrong host.
ProviderHosts provider_hosts() {
  return ProviderHosts{std::string(kProviderWebHost), std::string(kProviderAccountHost),
                       std::string(kProviderBlogHost), std::string(kProviderApiHost)};
}

framework::PermissionTable main_window_permissions(const ProviderHosts& hosts) {
  framework::PermissionTable table;
  // The row {"http", {"fetch", ...}} yields the key "plugin:http|fetch". A command added to the
  // list also changes the total stated in the header.
  for (const auto& grant : kGrants) {
    for (const auto command : grant.commands) {
      framework::PermissionEntry entry;
      entry.windows = {"main"};
      entry.local_only = true;
      table.entries.emplace(fmt::format("plugin:{}|{}", grant.plugin, command), std::move(entry));
    }
  }
  // These keys repeat names from the list above and must be spelled the same; removing or renaming
  // such a command there means changing its line here too. "plugin:opener|reveal_item_in_dir" gets
  // no scope number.
  table.entries.at("plugin:opener|open_url").scope = kOpenerScope;
  table.entries.at("plugin:http|fetch").scope = kFetchScope;
  table.entries.at("plugin:http|fetch_cancel").scope = kFetchCancelScope;
  table.entries.at("plugin:http|fetch_read_body").scope = kFetchReadBodyScope;
  table.entries.at("plugin:http|fetch_send").scope = kFetchSendScope;

  table.command_scopes[kOpenerScope].allow = {
      url_entry(fmt::format("https://{}/privacy", hosts.web)),
      url_entry(fmt::format("https://{}/legal/eula", hosts.web)),
      url_entry(fmt::format("https://{}/*", hosts.account)),
      url_entry(fmt::format("https://{}/*", hosts.blog)),
  };
  // The four http commands have separate scope numbers but the same single pattern, so a host
  // added for one belongs in all of them unless they are meant to differ.
  for (const auto scope : {kFetchScope, kFetchCancelScope, kFetchReadBodyScope, kFetchSendScope}) {
    table.command_scopes[scope].allow = {url_entry(fmt::format("https://{}/*", hosts.api))};
  }

  auto& fs = table.global_scopes["fs"];
  for (const char* folder : {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}) {
    fs.allow.push_back(nlohmann::json{{"path", folder}});
    fs.allow.push_back(nlohmann::json{{"path", fmt::format("{}/*", folder)}});
  }
  return table;
}

}  // namespace quolm::manifest
