/*
 * Turns blocking flags and explicit shortcuts into one JavaScript string and wraps it in a
 * framework plugin. The flags are first expanded into shortcuts behind the caller's own. Each
 * shortcut then becomes a JavaScript call, and the joined calls fill a placeholder in the script
 * template. In the page, those calls register key and modifier combinations that a keydown
 * listener looks up to cancel the browser's action. The finished script is built once, and the
 * plugin hands out the same shared string on request.
 */
#include "prevent-default/prevent_default.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quolm::prevent_default {

namespace {

// Modifiers are packed into a number and compared for equality, so a rule for Ctrl+F leaves
// Ctrl+Shift+F alone. Ctrl+Shift gives 2 + 8 = 10; modifiers missing from a rule's object count as
// 0. Key names are lower-cased on both sides because Shift turns "r" into "R" in the event. The
// rules go inside the `if` block, so a page of another origin registers nothing.
constexpr std::string_view kTemplate = R"js(/*ORIGIN*/
if (ORIGIN === null || ORIGIN === window.location.origin) {
  const keys = new Map();
  window.addEventListener('keydown', (event) => {
    const set = keys.get(String(event.key).toLowerCase());
    if (set && set.has(toFlags(event))) event.preventDefault();
  });
  function onKey(key, options) {
    const name = key.toLowerCase();
    let set = keys.get(name);
    if (!set) {
      set = new Set();
      keys.set(name, set);
    }
    set.add(toFlags(options));
  }
  function onPointer(name) {
    window.addEventListener(name, (event) => event.preventDefault());
  }
  function toFlags(options) {
    return (options.altKey ? 1 : 0) + (options.ctrlKey ? 2 : 0) + (options.metaKey ? 4 : 0) + (options.shiftKey ? 8 : 0);
  }
/*SCRIPT*/
}
)js";

using enum ModifierKey;

// Each rule is built in place: copying shortcuts out of a brace list trips GCC 12's
// maybe-uninitialized check at -O2 (a false alarm on the variant's string).
void add_key(std::vector<Shortcut>& out, std::string name, std::vector<ModifierKey> modifiers = {}) {
  out.emplace_back(std::in_place_type<KeyboardShortcut>, std::move(name), std::move(modifiers));
}

// The flags' rules, in the order of the flags.
void append_flag_rules(std::uint32_t bits, std::vector<Shortcut>& out) {
  using F = PreventDefaultFlags;
  if (bits & F::kFind) {
    add_key(out, "F3");
    add_key(out, "f", {kCtrl});
    add_key(out, "g", {kCtrl});
    add_key(out, "g", {kCtrl, kShift});
  }
  if (bits & F::kCaretBrowsing) add_key(out, "F7");
  if (bits & F::kDevTools) add_key(out, "i", {kCtrl, kShift});
  if (bits & F::kDownloads) add_key(out, "j", {kCtrl});
  // Plain Tab has no rule, so moving the focus forward still works.
  if (bits & F::kFocusMove) add_key(out, "Tab", {kShift});
  if (bits & F::kReload) {
    add_key(out, "F5");
    // Matching is exact, so each modifier variant needs its own rule.
    add_key(out, "F5", {kCtrl});
    add_key(out, "F5", {kShift});
    add_key(out, "r", {kCtrl});
    add_key(out, "r", {kCtrl, kShift});
  }
  if (bits & F::kViewSource) add_key(out, "u", {kCtrl});
  if (bits & F::kOpenFile) add_key(out, "o", {kCtrl});
  if (bits & F::kPrint) {
    add_key(out, "p", {kCtrl});
    add_key(out, "p", {kCtrl, kShift});
  }
  if (bits & F::kContextMenu) out.emplace_back(PointerEvent{});
}

// These names must stay the property names that the template's toFlags reads.
std::string_view script_name(ModifierKey m) {
  switch (m) {
    case kAlt:
      return "altKey";
    case kCtrl:
      return "ctrlKey";
    case kMeta:
      return "metaKey";
    case kShift:
      return "shiftKey";
  }
  return "";
}

std::string rule_line(const Shortcut& shortcut) {
  if (std::holds_alternative<PointerEvent>(shortcut)) return "onPointer('contextmenu');";
  const auto& k = std::get<KeyboardShortcut>(shortcut);
  std::string modifiers;
  for (auto m : k.modifiers) {
    if (!modifiers.empty()) modifiers += ',';
    modifiers += script_name(m);
    modifiers += ":true";
  }
  return "onKey('" + k.key + "',{" + modifiers + "});";
}

// Changes the first match only; text without the placeholder stays as it is.
void replace_once(std::string& text, std::string_view placeholder, std::string_view with) {
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), with);
}

class PreventDefaultPlugin final : public framework::Plugin {
 public:
  PreventDefaultPlugin(PreventDefaultOptions options, std::shared_ptr<const std::string> script)
      : options_(std::move(options)), script_(std::move(script)) {}
  std::string_view name() const override { return "prevent-default"; }
  std::shared_ptr<const std::string> init_script() const override { return script_; }

 private:
  PreventDefaultOptions options_;
  std::shared_ptr<const std::string> script_;
};

}  // namespace

std::string to_string(const Shortcut& shortcut) {
  if (std::holds_alternative<PointerEvent>(shortcut)) return "pointer:contextmenu";
  const auto& k = std::get<KeyboardShortcut>(shortcut);
  std::string out = "keyboard:";
  // The fixed order makes the text independent of how the modifiers were listed: F5 with {kShift,
  // kCtrl} gives "keyboard:ctrl+shift+f5".
  for (auto [m, text] : {std::pair{kCtrl, "ctrl+"}, std::pair{kShift, "shift+"}, std::pair{kAlt, "alt+"},
                         std::pair{kMeta, "meta+"}}) {
    if (std::find(k.modifiers.begin(), k.modifiers.end(), m) != k.modifiers.end()) out += text;
  }
  // The unsigned cast matters because std::tolower is undefined for negative values other than
  // EOF.
  for (char c : k.key) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::shared_ptr<const std::string> build_prevent_default_script(PreventDefaultOptions& options) {
  // Changes the caller's options, so a second call with the same object appends the flags' rules
  // again.
  append_flag_rules(options.flags.bits, options.shortcuts);
  std::string rules;
  for (const auto& shortcut : options.shortcuts) rules += rule_line(shortcut);
  const std::string origin = options.origin ? "const ORIGIN='" + *options.origin + "';" : "const ORIGIN=null;";
  std::string script(kTemplate);
  replace_once(script, "/*ORIGIN*/", origin);
  replace_once(script, "/*SCRIPT*/", rules);
  return std::make_shared<const std::string>(std::move(script));
}

std::unique_ptr<framework::Plugin> prevent_default_plugin(PreventDefaultOptions options) {
  // Must run before the move below, since it reads the options and adds to their shortcuts.
  auto script = build_prevent_default_script(options);
  return std::make_unique<PreventDefaultPlugin>(std::move(options), std::move(script));
}

std::unique_ptr<framework::Plugin> init() { return prevent_default_plugin(PreventDefaultOptions{}); }

}  // namespace quolm::prevent_default
