/*
 * Decides whether a caller may run a plugin command and which scopes go with it. admit finds the
 * command's entry, tests the caller's origin and then its window and web-view labels with
 * glob_match; one matching pattern in either list is enough.
 */
#include "framework/acl.hpp"

namespace quolm::framework {

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // A '*' is always the wildcard, even where the label holds a '*' too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Backtracks: the last '*' takes one more character and the rest is retried. For "*ab" on
      // "aab", the mismatch at the second 'a' moves mark to 1, and "ab" then matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<CommandScope> PermissionTable::admit(std::string_view key, std::string_view plugin,
                                                   const Caller& caller) const {
  auto it = entries.find(key);
  if (it == entries.end() || !caller.webview) return std::nullopt;
  const PermissionEntry& entry = it->second;
  if (entry.local_only && !caller.local_origin) return std::nullopt;
  bool matched = false;
  for (const auto& pattern : entry.windows) matched = matched || glob_match(pattern, caller.webview->window_label());
  for (const auto& pattern : entry.webviews) matched = matched || glob_match(pattern, caller.webview->label());
  if (!matched) return std::nullopt;
  // The pointers lead into this table's maps and stay null where no lists are stored.
  CommandScope scope;
  if (entry.scope) {
    if (auto s = command_scopes.find(*entry.scope); s != command_scopes.end()) scope.command = &s->second;
  }
  if (auto g = global_scopes.find(plugin); g != global_scopes.end()) scope.global = &g->second;
  return scope;
}

}  // namespace quolm::framework
