#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/invoke.hpp"

namespace quolm::framework {

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionEntry {
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
  bool local_only = true;             // only the application's own content may call
  std::optional<std::uint64_t> scope;
};

// What a plugin receives with an admitted command: its entry's scope and the plugin's global scope.
struct CommandScope {
  const ScopeLists* command = nullptr;
  const ScopeLists* global = nullptr;
};

// Which plugin commands ("plugin:NAME|CMD") each window may call. Read-only once built.
class PermissionTable {
 public:
  std::map<std::string, PermissionEntry, std::less<>> entries;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;

  // The scope of an admitted command, or nothing when the caller may not call it.
  std::optional<CommandScope> admit(std::string_view key, std::string_view plugin, const Caller& caller) const;
};

// Glob match with '*' (any run) and '?' (one character).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace quolm::framework
