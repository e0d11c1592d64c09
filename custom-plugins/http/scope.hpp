#pragma once

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "custom-plugins/http/url.hpp"
#include "custom-plugins/http/url_pattern.hpp"
#include "framework/result.hpp"

namespace quolm::http {

// Reads one scope entry as the manifest writes it: a pattern text, or an object whose "url"
// holds the pattern text (other keys are ignored), and compiles it. Thread: any.
quolm::Result<UrlPattern> read_scope_entry(const nlohmann::json& value);

// True when no deny entry matches `url` and some allow entry does; an empty allow list
// allows nothing. Thread: any.
bool scope_allows(std::span<const UrlPattern> allow, std::span<const UrlPattern> deny, const Url& url);

}  // namespace quolm::http
