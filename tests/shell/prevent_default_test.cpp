/*
 * Builds the blocker's script from various options and compares the text, without a web view.
 * Cases go through build_prevent_default_script, and rules_of cuts out the one section that
 * differs between them, so a change to the template's fixed part shows up apart from a wrong rule.
 * The to_string form of a shortcut and the plugin that carries the script are checked on their
 * own.
 */
#include "prevent-default/prevent_default.hpp"

#include <gtest/gtest.h>

namespace quolm::prevent_default {
namespace {

using enum ModifierKey;

// The rule section: what stands between the template's helper functions and its closing brace.
std::string rules_of(const std::string& script) {
  // The template's last helper ends with this text, and the last closing brace ends the rules.
  // With no rules both cuts meet and the result is empty, which differs from the marker returned
  // when the template has changed.
  const std::string before = "shiftKey ? 8 : 0);\n  }\n";
  const auto start = script.find(before);
  const auto end = script.rfind("\n}\n");
  if (start == std::string::npos || end == std::string::npos) return "<no rule section>";
  return script.substr(start + before.size(), end - start - before.size());
}

TEST(PreventDefaultScript, RuleLinesFollowTheFlagsInOrder) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::vector<Shortcut> own;
    std::string want;
  };
  const Case cases[] = {
      {"the program's configuration (1023)", PreventDefaultFlags::kAll, {},
       "onKey('F3',{});onKey('f',{ctrlKey:true});onKey('g',{ctrlKey:true});onKey('g',{ctrlKey:true,shiftKey:true});"
       "onKey('F7',{});onKey('i',{ctrlKey:true,shiftKey:true});onKey('j',{ctrlKey:true});"
       "onKey('Tab',{shiftKey:true});onKey('F5',{});onKey('F5',{ctrlKey:true});onKey('F5',{shiftKey:true});"
       "onKey('r',{ctrlKey:true});onKey('r',{ctrlKey:true,shiftKey:true});onKey('u',{ctrlKey:true});"
       "onKey('o',{ctrlKey:true});onKey('p',{ctrlKey:true});onKey('p',{ctrlKey:true,shiftKey:true});"
       "onPointer('contextmenu');"},
      {"reload alone", PreventDefaultFlags::kReload, {},
       "onKey('F5',{});onKey('F5',{ctrlKey:true});onKey('F5',{shiftKey:true});onKey('r',{ctrlKey:true});"
       "onKey('r',{ctrlKey:true,shiftKey:true});"},
      {"nothing", 0, {}, ""},
      {"own rules first, a modifier twice written twice", PreventDefaultFlags::kCaretBrowsing,
       {KeyboardShortcut{"x", {kCtrl, kCtrl}}, KeyboardShortcut{"Escape", {kMeta, kAlt}}},
       "onKey('x',{ctrlKey:true,ctrlKey:true});onKey('Escape',{metaKey:true,altKey:true});onKey('F7',{});"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Options are made anew for each case because building appends the flags' rules to
    // options.shortcuts; a shared value would carry one case's rules into the next.
    PreventDefaultOptions options;
    options.flags.bits = c.flags;
    options.shortcuts = c.own;
    auto script = build_prevent_default_script(options);
    EXPECT_EQ(rules_of(*script), c.want);
    EXPECT_TRUE(script->starts_with("const ORIGIN=null;\nif (ORIGIN === null || ORIGIN === window.location.origin) {"));
    EXPECT_EQ(script->find("/*"), std::string::npos);  // both placeholders replaced
  }
}

TEST(PreventDefaultScript, OriginLineAndAppendedRules) {
  PreventDefaultOptions options;
  options.origin = "quolm://localhost";
  options.flags.bits = PreventDefaultFlags::kPrint | PreventDefaultFlags::kContextMenu;
  auto script = build_prevent_default_script(options);
  EXPECT_TRUE(script->starts_with("const ORIGIN='quolm://localhost';\n"));
  // The print flag gives two rules, ctrl+p and ctrl+shift+p, and the context menu flag one, so the
  // list grows from 0 to 3 with the pointer rule last.
  ASSERT_EQ(options.shortcuts.size(), 3u);
  EXPECT_EQ(to_string(options.shortcuts[0]), "keyboard:ctrl+p");
  EXPECT_EQ(to_string(options.shortcuts[2]), "pointer:contextmenu");
}

TEST(PreventDefaultScript, TextualForm) {
  struct Case {
    Shortcut shortcut;
    std::string want;
  };
  // The text form is canonical: modifiers come out as ctrl, shift, alt, meta whatever their order,
  // a repeated one once, and the key in lower case. So meta, alt, alt, shift, ctrl with x gives
  // ctrl+shift+alt+meta+x, while the script keeps order and repeats.
  const Case cases[] = {
      {KeyboardShortcut{"i", {kCtrl, kShift}}, "keyboard:ctrl+shift+i"},
      {KeyboardShortcut{"I", {kShift, kCtrl}}, "keyboard:ctrl+shift+i"},
      {KeyboardShortcut{"F5", {}}, "keyboard:f5"},
      {KeyboardShortcut{"x", {kMeta, kAlt, kAlt, kShift, kCtrl}}, "keyboard:ctrl+shift+alt+meta+x"},
      {PointerEvent{}, "pointer:contextmenu"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.shortcut), c.want);
}

TEST(PreventDefaultPlugin, IsNamedAndCarriesTheScript) {
  auto plugin = init();
  EXPECT_EQ(plugin->name(), "prevent-default");
  PreventDefaultOptions options;
  ASSERT_TRUE(plugin->init_script());
  EXPECT_EQ(*plugin->init_script(), *build_prevent_default_script(options));
}

}  // namespace
}  // namespace quolm::prevent_default
