/*
 * Decodes data: URLs into a MIME type and body bytes, and parses and serializes MIME types.
 * process_data_url splits the serialized URL at its first comma: the left side becomes the type,
 * the right side is percent-decoded and, if the type ends in a base64 marker, base64-decoded as
 * well. An unparsable type falls back to a default, while a wrong scheme, a missing comma or bad
 * base64 is an error. The functions share no state; parsing helpers pass positions into the text
 * they are given.
 */
#include "custom-plugins/http/data_url.hpp"

#include <algorithm>

#include "custom-plugins/http/errors.hpp"
#include "custom-plugins/http/percent_encoding.hpp"
#include "framework/base64.hpp"

namespace quolm::http {
namespace {

bool is_http_whitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
// Unlike the HTTP set above, this one includes form feed; base64 text and the data URL's type are
// stripped with it.
bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_code_point(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  // Empty is no token, which rejects types like "/plain" and makes serialize() quote empty values.
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_code_point(c)) return false;
  }
  return true;
}

// Tab, space to tilde, and U+0080 to U+00FF (two UTF-8 bytes led by C2 or C3).
bool is_quoted_string_token(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\t' || (c >= 0x20 && c <= 0x7E)) continue;
    if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

std::string_view trim_trailing_http_whitespace(std::string_view s) {
  while (!s.empty() && is_http_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Collects an HTTP quoted string at `pos` (a double quote), extracting its value.
std::string collect_quoted_string(std::string_view input, std::size_t& pos) {
  std::string value;
  // Skips the opening quote. On return `pos` is just past the closing quote, or at the end of
  // input if the string was never closed.
  ++pos;
  while (true) {
    while (pos < input.size() && input[pos] != '"' && input[pos] != '\\') value += input[pos++];
    if (pos >= input.size()) break;
    const char quote_or_backslash = input[pos++];
    if (quote_or_backslash == '\\') {
      // A backslash normally yields the character after it; one that ends the input has nothing to
      // escape and is kept literally.
      if (pos >= input.size()) {
        value += '\\';
        break;
      }
      value += input[pos++];
    } else {
      break;
    }
  }
  return value;
}

// Whether `mime` ends in ";", spaces, and "base64" in any case; sets `cut` to where the ";" is.
bool ends_with_base64_marker(std::string_view mime, std::size_t& cut) {
  // Seven is the six letters plus the semicolon. For "text/plain; base64" the scan steps back over
  // the space and sets `cut` to 10, leaving "text/plain".
  if (mime.size() < 7 || lower(mime.substr(mime.size() - 6)) != "base64") return false;
  std::size_t i = mime.size() - 6;
  while (i > 0 && mime[i - 1] == ' ') --i;
  if (i == 0 || mime[i - 1] != ';') return false;
  cut = i - 1;
  return true;
}

}  // namespace

std::optional<MimeType> MimeType::parse(std::string_view text) {
  while (!text.empty() && is_http_whitespace(text.front())) text.remove_prefix(1);
  text = trim_trailing_http_whitespace(text);
  std::size_t pos = text.find('/');
  if (pos == std::string_view::npos) return std::nullopt;
  const std::string_view type = text.substr(0, pos);
  if (!is_token(type)) return std::nullopt;
  ++pos;
  // With no semicolon, find() gives npos, so min() makes the subtype run to the end of the text.
  const std::size_t subtype_end = std::min(text.find(';', pos), text.size());
  const std::string_view subtype = trim_trailing_http_whitespace(text.substr(pos, subtype_end - pos));
  if (!is_token(subtype)) return std::nullopt;
  MimeType mime{lower(type), lower(subtype), {}};
  pos = subtype_end;
  // At the top of each pass `pos` is on a semicolon, so every `continue` below must leave it there
  // or at the end. A malformed parameter is dropped without failing the whole type.
  while (pos < text.size()) {
    ++pos;  // the ";"
    while (pos < text.size() && is_http_whitespace(text[pos])) ++pos;
    const std::size_t name_start = pos;
    while (pos < text.size() && text[pos] != ';' && text[pos] != '=') ++pos;
    const std::string name = lower(text.substr(name_start, pos - name_start));
    if (pos < text.size()) {
      if (text[pos] == ';') continue;
      ++pos;  // the "="
    }
    if (pos >= text.size()) break;
    std::string value;
    if (text[pos] == '"') {
      // Whatever follows the closing quote up to the next semicolon is ignored, so a="b"c gives b.
      value = collect_quoted_string(text, pos);
      while (pos < text.size() && text[pos] != ';') ++pos;
    } else {
      const std::size_t value_start = pos;
      while (pos < text.size() && text[pos] != ';') ++pos;
      value = std::string(trim_trailing_http_whitespace(text.substr(value_start, pos - value_start)));
      if (value.empty()) continue;
    }
    if (!is_token(name) || !is_quoted_string_token(value)) continue;
    bool seen = false;
    // The first of duplicate names wins: "a=1;A=2" keeps a=1, since names are already lowercased.
    for (const auto& [existing, unused] : mime.parameters) seen = seen || existing == name;
    if (!seen) mime.parameters.emplace_back(name, std::move(value));
  }
  return mime;
}

std::string MimeType::serialize() const {
  std::string out = type + '/' + subtype;
  for (const auto& [name, value] : parameters) {
    out += ';';
    out += name;
    out += '=';
    if (is_token(value)) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      // Quotes and backslashes need escaping so that parse() reads the same value back.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> forgiving_base64_decode(std::string_view text) {
  std::string data;
  data.reserve(text.size());
  for (char c : text) {
    if (!is_ascii_whitespace(c)) data += c;
  }
  // Padding goes only when it completes a group of four, and at most two signs are removed.
  if (data.size() % 4 == 0 && !data.empty() && data.back() == '=') {
    data.pop_back();
    if (!data.empty() && data.back() == '=') data.pop_back();
  }
  // One leftover character carries 6 bits, too few for a byte; two or three leftovers give one or
  // two bytes.
  if (data.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : data) {
    const int v = framework::base64_value(static_cast<unsigned char>(c));
    if (v < 0) return std::nullopt;
    // Old bits shifted off the top of the unsigned buffer were already written out. "TQ==" becomes
    // "TQ": 12 bits give the byte 0x4D, and the last 4 bits are discarded unchecked.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

quolm::Result<DataUrl> process_data_url(const Url& url) {
  static constexpr char kProcessFailed[] = "failed to process data url";
  if (url.scheme() != "data") return fail(HttpUrlErrc::kDataUrl, kProcessFailed);
  // The fragment is left out so that it does not end up in the body.
  const std::string serialized = url.href(/*exclude_fragment=*/true);
  std::string_view input = std::string_view(serialized).substr(5);  // after "data:"
  const std::size_t comma = input.find(',');
  if (comma == std::string_view::npos) return fail(HttpUrlErrc::kDataUrl, kProcessFailed);
  std::string_view mime = input.substr(0, comma);
  while (!mime.empty() && is_ascii_whitespace(mime.front())) mime.remove_prefix(1);
  while (!mime.empty() && is_ascii_whitespace(mime.back())) mime.remove_suffix(1);
  // Percent-decoding comes before base64, so escaped characters such as %3D for "=" are restored
  // first.
  const std::string decoded = percent_decode(input.substr(comma + 1));

  DataUrl result;
  std::size_t cut = 0;
  if (ends_with_base64_marker(mime, cut)) {
    auto bytes = forgiving_base64_decode(decoded);
    if (!bytes) return fail(HttpUrlErrc::kDataUrlDecoding, "failed to decode data url into bytes");
    result.body = std::move(*bytes);
    mime = mime.substr(0, cut);
  } else {
    result.body.assign(decoded.begin(), decoded.end());
  }
  // A type may be omitted while its parameters stay: ";charset=utf-8" is read as
  // "text/plain;charset=utf-8". For ";base64" the cut leaves nothing, parsing fails, and the
  // US-ASCII default below applies.
  const std::string mime_text = (!mime.empty() && mime.front() == ';') ? "text/plain" + std::string(mime) : std::string(mime);
  auto parsed = MimeType::parse(mime_text);
  result.mime_type = parsed ? std::move(*parsed) : MimeType{"text", "plain", {{"charset", "US-ASCII"}}};
  return result;
}

}  // namespace quolm::http
