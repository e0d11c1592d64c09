/*
 * Sorts a response's header lines, fed one at a time to take(), into name and value pairs in
 * fields_. A status line empties that list, so after a redirect only the last head's fields
 * remain.
 */
#include "custom-plugins/http/response_head.hpp"

#include <string>

#include "custom-plugins/http/prepare.hpp"

namespace quolm::http {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

ResponseHeadLines::Line ResponseHeadLines::take(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    fields_.clear();
    return Line::kStatus;
  }
  if (line == "\r\n" || line == "\n") return Line::kEnd;
  if (line.empty()) return Line::kDropped;
  // With no field stored yet, the line is no continuation and goes on to the colon test. After "X:
  // a", the line " b" makes the value "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
    fields_.back().second += ' ';
    fields_.back().second += trim_ows(line);
    return Line::kField;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return Line::kDropped;
  const std::string_view name = line.substr(0, colon);
  if (!is_valid_header_name(name)) return Line::kDropped;
  fields_.emplace_back(lower(name), std::string(trim_ows(line.substr(colon + 1))));
  return Line::kField;
}

}  // namespace quolm::http
