#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/app.hpp"

// "prevent-default": cancels the web view's browser shortcuts (find, reload, print, developer
// tools, ...) and its context menu, through a script that runs in every page before the page's own.
namespace quolm::prevent_default {

enum class ModifierKey { kAlt, kCtrl, kMeta, kShift };

struct KeyboardShortcut {
  std::string key;  // as the browser names the key: "F5", "Tab", "r"
  std::vector<ModifierKey> modifiers;
};

// The one pointer event the blocker knows: the context menu.
struct PointerEvent {
  friend bool operator==(const PointerEvent&, const PointerEvent&) = default;
};

using Shortcut = std::variant<KeyboardShortcut, PointerEvent>;

// "keyboard:ctrl+shift+i", "pointer:contextmenu".
std::string to_string(const Shortcut& shortcut);

// Which groups of browser shortcuts to block.
struct PreventDefaultFlags {
  static constexpr std::uint32_t kFind = 0x001;
  static constexpr std::uint32_t kCaretBrowsing = 0x002;
  static constexpr std::uint32_t kDevTools = 0x004;
  static constexpr std::uint32_t kDownloads = 0x008;
  static constexpr std::uint32_t kFocusMove = 0x010;
  static constexpr std::uint32_t kReload = 0x020;
  static constexpr std::uint32_t kViewSource = 0x040;
  static constexpr std::uint32_t kOpenFile = 0x080;
  static constexpr std::uint32_t kPrint = 0x100;
  static constexpr std::uint32_t kContextMenu = 0x200;
  static constexpr std::uint32_t kAll = 0x3FF;

  std::uint32_t bits = kAll;
};

struct PreventDefaultOptions {
  std::vector<Shortcut> shortcuts;  // the flags' rules are appended to these
  std::optional<std::string> origin;  // set: act only in pages of this origin
  PreventDefaultFlags flags;
  // Switches of the Windows web view, applied when a web view is ready; unset ones keep the
  // engine's defaults. The GTK host's web view has no counterpart to them.
  std::optional<bool> browser_accelerator_keys;
  std::optional<bool> default_error_page;
  std::optional<bool> default_context_menus;
  std::optional<bool> default_script_dialogs;
  std::optional<bool> dev_tools;
  std::optional<bool> general_autofill;
  std::optional<bool> host_objects;
  std::optional<bool> password_autosave;
  std::optional<bool> pinch_zoom;
  std::optional<bool> script;
  std::optional<bool> swipe_navigation;
  std::optional<bool> web_messages;
  std::optional<bool> zoom_control;
};

// Appends the flags' rules to `options.shortcuts` and returns the page script.
std::shared_ptr<const std::string> build_prevent_default_script(PreventDefaultOptions& options);

// The plugin "prevent-default" with its script as the main frame's initialisation script.
std::unique_ptr<framework::Plugin> prevent_default_plugin(PreventDefaultOptions options);

// The program's configuration: every kind blocked (1023), no extra rules, no origin, no switch set.
std::unique_ptr<framework::Plugin> init();

}  // namespace quolm::prevent_default
