/*
 * Compiles scope entries into URL patterns and tests a URL against the compiled deny and allow
 * lists.
 */
#include "custom-plugins/http/scope.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "custom-plugins/http/errors.hpp"

namespace quolm::http {

quolm::Result<UrlPattern> read_scope_entry(const nlohmann::json& value) {
  // Stays null for each shape that holds no pattern text, so both branches share one refusal;
  // otherwise it points into `value`, without a copy.
  const std::string* text = nullptr;
  if (value.is_string()) {
    text = value.get_ptr<const std::string*>();
  } else if (value.is_object()) {
    const auto url = value.find("url");
    if (url != value.end() && url->is_string()) text = url->get_ptr<const std::string*>();
  }
  if (text == nullptr) return fail(HttpUrlErrc::kScopeEntryShape, "data did not match any variant of untagged enum EntryRaw");
  auto pattern = UrlPattern::compile(*text);
  if (!pattern) {
    return fail(HttpUrlErrc::kInvalidPattern, fmt::format("`{}` is not a valid URL pattern: {}", *text, pattern.error()));
  }
  return std::move(*pattern);
}

bool scope_allows(std::span<const UrlPattern> allow, std::span<const UrlPattern> deny, const Url& url) {
  // Deny goes first, so a URL that both lists match is refused.
  for (const UrlPattern& entry : deny) {
    if (entry.matches(url)) return false;
  }
  for (const UrlPattern& entry : allow) {
    if (entry.matches(url)) return true;
  }
  return false;
}

}  // namespace quolm::http
