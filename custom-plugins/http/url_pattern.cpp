/*
 * Compiles a URL pattern string into one glob per URL component and tests parsed URLs against
 * those globs. UrlPattern::compile sanitizes the text, tokenize splits it, ConstructorStringParser
 * cuts the raw text into components, and compile_component turns each into canonicalized runs and
 * wildcards that to_glob joins. The fixed text is canonicalized because UrlPattern::matches
 * compares it byte for byte with values that Url has already normalized. Tokens and parser hold
 * views into the sanitized string, so it must outlive both. The first failure ends the compile and
 * travels back as a message in tl::expected.
 */
#include "custom-plugins/http/url_pattern.hpp"

#include <optional>
#include <utility>

#include "custom-plugins/http/percent_encoding.hpp"
#include "custom-plugins/http/utf8.hpp"

namespace quolm::http {
namespace {

using Refusal = tl::unexpected<std::string>;

// Indexed by UrlPattern::Component, so the order must follow that enum, as must the values array
// in UrlPattern::matches.
constexpr std::string_view kComponentNames[] = {"protocol", "username", "password", "hostname",
                                                "port",     "pathname", "search",   "hash"};

// --- Tokens of a constructor string --------------------------------------------------------

enum class TokenType : std::uint8_t { kChar, kEscapedChar, kInvalidChar, kAsterisk, kOtherModifier, kEnd };

// Value is a view into the tokenized input. For an escaped character the index is that of the
// backslash, so text cut at token offsets keeps its escapes.
struct Token {
  TokenType type;
  std::size_t index;        // byte offset of the token in the input
  std::string_view value;   // the character (for an escaped char, the one after the backslash)
};

// The position may be the end of the text, which counts as no name. Digits are not name starts, so
// ":8080" stays a port separator while ":id" reads as a named group.
bool is_name_start(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[i]);
  // Non-ASCII letters start names too; anything refused here as a name would fail later.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' || c >= 0x80;
}

// Lenient tokenizing: a backslash at the end and a colon that starts no name are plain
// characters. Any syntax outside the subset refuses the whole pattern here.
tl::expected<std::vector<Token>, std::string> tokenize(std::string_view input) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < input.size()) {
    const char c = input[i];
    const std::size_t length = utf8_code_point_length(input, i);
    switch (c) {
      case '*':
        tokens.push_back({TokenType::kAsterisk, i, input.substr(i, 1)});
        break;
      case '+':
      case '?':
        tokens.push_back({TokenType::kOtherModifier, i, input.substr(i, 1)});
        break;
      case '\\':
        if (i + 1 >= input.size()) {
          // Accepted here only as a token: if it ends up in a component, compile_component refuses
          // it because it escapes nothing.
          tokens.push_back({TokenType::kInvalidChar, i, input.substr(i, 1)});
        } else {
          const std::size_t escaped_length = utf8_code_point_length(input, i + 1);
          tokens.push_back({TokenType::kEscapedChar, i, input.substr(i + 1, escaped_length)});
          // Steps over backslash and character together. The shared step at the loop's end would
          // move by the backslash alone and read the escaped character again as syntax.
          i += 1 + escaped_length;
          continue;
        }
        break;
      case '{':
      case '}':
        return Refusal("groups are not supported");
      case '(':
        return Refusal("regular expression groups are not supported");
      case ':':
        if (is_name_start(input, i + 1)) return Refusal("named groups are not supported");
        tokens.push_back({TokenType::kInvalidChar, i, input.substr(i, 1)});
        break;
      default:
        tokens.push_back({TokenType::kChar, i, input.substr(i, length)});
        break;
    }
    i += length;
  }
  // The end token's offset is the input size, so the last component can be cut like the others,
  // and it gives run() a turn in which to close the open state.
  tokens.push_back({TokenType::kEnd, input.size(), {}});
  return tokens;
}

// --- Fixed-text canonicalization per component ---------------------------------------------

using Encoded = tl::expected<std::string, std::string>;

Refusal invalid(UrlPattern::Component component) {
  return Refusal("invalid " + std::string(kComponentNames[component]) + " pattern");
}

// Accepts a letter, then letters, digits, "+", "-" or ".", and lowercases, so "HTTPS" becomes
// "https". The first-letter rule applies to each run between wildcards, so the "2" in "http*2" is
// refused.
Encoded canonicalize_protocol(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return invalid(UrlPattern::kProtocol);
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

Encoded canonicalize_hostname(std::string_view value, bool ipv6) {
  std::string out;
  // A run may be only part of an address when a wildcard splits it, so the characters are checked
  // and lowercased but no address is parsed.
  if (ipv6) {
    for (char ch : value) {
      const auto c = static_cast<unsigned char>(ch);
      if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') return invalid(UrlPattern::kHostname);
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
  }
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // No percent-decoding, ports or paths hidden in a host pattern.
    if (c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) {
      return invalid(UrlPattern::kHostname);
    }
  }
  auto host = canonicalize_host(value, /*special=*/true);
  if (!host) return invalid(UrlPattern::kHostname);
  return std::move(*host);
}

Encoded canonicalize_port(std::string_view value) {
  unsigned port = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return invalid(UrlPattern::kPort);
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long digit string stops at the first value above 65535 and
    // the unsigned sum cannot wrap.
    if (port > 65535) return invalid(UrlPattern::kPort);
  }
  return std::string(value);
}

// The value must not be empty, since its first character is read; flush() in compile_component
// skips empty runs. For special schemes the run goes through the URL path parser, while other
// schemes only get percent-encoding.
Encoded canonicalize_pathname(std::string_view value, bool special) {
  if (!special) {
    std::string out;
    append_percent_encoded(out, value, EncodeSet::kC0Control);
    return out;
  }
  // The parser would add a leading slash; a stand-in segment keeps it from doing so.
  const bool leading_slash = value.front() == '/';
  std::string input;
  // "foo" is parsed as "/-foo", and the two added characters are erased afterwards, leaving "foo".
  // Without the "-", a run of ".." would be taken for a parent segment.
  if (!leading_slash) input = "/-";
  input.append(value);
  // Passing false keeps a backslash an ordinary character; under the URL standard it acts as a
  // slash in special URLs.
  std::string path = canonicalize_path(input, false);
  if (!leading_slash) path.erase(0, 2);
  return path;
}

// Canonicalizes one fixed run for its component. The special flag matters only to the pathname and
// ipv6_host only to the hostname. Search and hash runs come without their leading "?" or "#",
// which the parser has skipped.
Encoded encode_fixed(UrlPattern::Component component, std::string_view value, bool special, bool ipv6_host) {
  std::string out;
  switch (component) {
    case UrlPattern::kProtocol:
      return canonicalize_protocol(value);
    case UrlPattern::kUsername:
    case UrlPattern::kPassword:
      append_percent_encoded(out, value, EncodeSet::kUserinfo);
      return out;
    case UrlPattern::kHostname:
      return canonicalize_hostname(value, ipv6_host);
    case UrlPattern::kPort:
      return canonicalize_port(value);
    case UrlPattern::kPathname:
      return canonicalize_pathname(value, special);
    case UrlPattern::kSearch:
      append_percent_encoded(out, value, EncodeSet::kQuery);
      return out;
    case UrlPattern::kHash:
      append_percent_encoded(out, value, EncodeSet::kFragment);
      return out;
  }
  return out;
}

// --- Compiling components ------------------------------------------------------------------

// A component pattern as fixed runs and wildcards, each run canonicalized as a whole.
struct Piece {
  bool wildcard = false;
  std::string text;
};

// Collects characters in pending until a wildcard or the end, then canonicalizes them as one run.
// It reads escapes again because the parser hands over raw text, and it relies on tokenize having
// refused braces, parentheses and named groups.
tl::expected<std::vector<Piece>, std::string> compile_component(UrlPattern::Component component,
                                                                std::string_view pattern, bool special) {
  // Decided from the whole pattern, not from each run: in "[fe80\:*]" the second run is just "]",
  // which the domain branch would refuse.
  const bool ipv6_host =
      component == UrlPattern::kHostname && (pattern.starts_with("[") || pattern.starts_with("\\["));
  std::vector<Piece> pieces;
  std::string pending;
  auto flush = [&]() -> tl::expected<void, std::string> {
    // Two wildcards in a row, or one at either end, leave nothing pending. No piece is added then,
    // so the encoders are not given empty text.
    if (pending.empty()) return {};
    auto encoded = encode_fixed(component, pending, special, ipv6_host);
    if (!encoded) return tl::unexpected(encoded.error());
    pieces.push_back({false, std::move(*encoded)});
    pending.clear();
    return {};
  };
  bool last_was_plain_slash = false;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '*') {
      // In a path a plain "/" right before the wildcard is its prefix, not fixed text.
      const bool prefix = component == UrlPattern::kPathname && last_was_plain_slash;
      if (prefix) pending.pop_back();
      if (auto ok = flush(); !ok) return tl::unexpected(ok.error());
      if (prefix) pieces.push_back({false, "/"});
      pieces.push_back({true, {}});
      last_was_plain_slash = false;
      ++i;
      continue;
    }
    if (c == '+' || c == '?') return Refusal("modifiers are not supported");
    // Separator colons were dropped when the components were cut, so a plain one here is refused.
    // Literal colons must be written "\:", which the next branch takes.
    if (c == ':') return invalid(component);
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return Refusal("a backslash must escape a character");
      const std::size_t length = utf8_code_point_length(pattern, i + 1);
      pending.append(pattern.substr(i + 1, length));
      // An escaped slash is fixed text, so a wildcard after it does not take it as a prefix.
      last_was_plain_slash = false;
      i += 1 + length;
      continue;
    }
    const std::size_t length = utf8_code_point_length(pattern, i);
    pending.append(pattern.substr(i, length));
    last_was_plain_slash = c == '/';
    i += length;
  }
  if (auto ok = flush(); !ok) return tl::unexpected(ok.error());
  return pieces;
}

UrlPattern::Glob to_glob(const std::vector<Piece>& pieces) {
  UrlPattern::Glob glob;
  glob.literals.emplace_back();
  for (const Piece& piece : pieces) {
    if (piece.wildcard) {
      glob.has_wildcard = true;
      glob.literals.emplace_back();
    } else {
      glob.literals.back() += piece.text;
    }
  }
  return glob;
}

// True if the protocol pattern could match at least one special scheme, so "http*" and "*" count
// as special as well as "https".
bool is_any_special_scheme(const std::vector<Piece>& pieces) {
  const auto glob = to_glob(pieces);
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (glob.matches(scheme)) return true;
  }
  return false;
}

// --- The constructor string parser ---------------------------------------------------------

enum class ParseState : std::uint8_t {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone,
};

// Returns nullopt for kInit, kAuthority and kDone, whose text belongs to no component, so
// change_state stores nothing when leaving them.
std::optional<UrlPattern::Component> component_of(ParseState state) {
  switch (state) {
    case ParseState::kProtocol: return UrlPattern::kProtocol;
    case ParseState::kUsername: return UrlPattern::kUsername;
    case ParseState::kPassword: return UrlPattern::kPassword;
    case ParseState::kHostname: return UrlPattern::kHostname;
    case ParseState::kPort: return UrlPattern::kPort;
    case ParseState::kPathname: return UrlPattern::kPathname;
    case ParseState::kSearch: return UrlPattern::kSearch;
    case ParseState::kHash: return UrlPattern::kHash;
    default: return std::nullopt;
  }
}

using RawComponents = std::array<std::optional<std::string>, UrlPattern::kComponentCount>;

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  tl::expected<RawComponents, std::string> run();

 private:
  // Clamps the position, so lookahead past the end yields the end token, whose empty value equals
  // no delimiter.
  const Token& safe_token(std::ptrdiff_t i) const {
    if (i < 0) return tokens_.front();
    const auto u = static_cast<std::size_t>(i);
    return u < tokens_.size() ? tokens_[u] : tokens_.back();
  }
  // Escaped characters count as delimiters too. That lets "data\:x" split at its colon, where
  // "data:x" would be refused by tokenize as a named group.
  bool is_non_special_pattern_char(std::ptrdiff_t i, std::string_view value) const {
    const Token& t = safe_token(i);
    return t.value == value &&
           (t.type == TokenType::kChar || t.type == TokenType::kEscapedChar || t.type == TokenType::kInvalidChar);
  }
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(index_, "?")) return true;
    if (safe_token(index_).value != "?") return false;
    if (index_ - 1 < 0) return true;
    // After a wildcard a question mark is its modifier, not the start of the search.
    return safe_token(index_ - 1).type != TokenType::kAsterisk;
  }
  // Cuts from the component's first token up to, but not including, the current one. It must
  // therefore run before change_state moves component_start_ and index_.
  std::string make_component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = safe_token(index_).index;
    return std::string(input_.substr(start, end - start));
  }
  // Goes back to the component's first token. The zero increment makes the loop read that token
  // again in the new state instead of stepping over it.
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set(ParseState state) {
    rewind();
    state_ = state;
  }
  void change_state(ParseState next, std::ptrdiff_t skip);
  // Past the host, "/" starts the path, "?" the search and "#" the hash.
  void leave_for_later_component(bool path_may_start) {
    if (path_may_start && is_non_special_pattern_char(index_, "/")) {
      change_state(ParseState::kPathname, 0);
    } else if (is_search_prefix()) {
      change_state(ParseState::kSearch, 1);
    } else if (is_non_special_pattern_char(index_, "#")) {
      change_state(ParseState::kHash, 1);
    }
  }
  // Called while the current token is the colon, so the component string is exactly the protocol
  // text. It fails if that text is no valid protocol pattern.
  tl::expected<bool, std::string> protocol_matches_special_scheme() const {
    auto pieces = compile_component(UrlPattern::kProtocol, make_component_string(), false);
    if (!pieces) return tl::unexpected(pieces.error());
    return is_any_special_scheme(*pieces);
  }

  // A view of the string that tokenize read; the token offsets are valid only for that text.
  std::string_view input_;
  std::vector<Token> tokens_;
  RawComponents result_;
  ParseState state_ = ParseState::kInit;
  // Counts tokens, not bytes, so a skip of 1 passes a whole escaped character. Signed, so that
  // looking one token back from the first gives -1.
  std::ptrdiff_t index_ = 0;
  std::ptrdiff_t component_start_ = 0;
  // Set to 1 at each turn of the loop, and to 0 by a rewind or state change that has already
  // placed index_.
  std::ptrdiff_t increment_ = 1;
  int ipv6_bracket_depth_ = 0;
  bool protocol_special_ = false;
};

// Stores the text of the state being left, then fills in components that were jumped over, then
// moves past the delimiter. Storing comes first because the fill-ins test which results are still
// unset.
void ConstructorStringParser::change_state(ParseState next, std::ptrdiff_t skip) {
  if (auto component = component_of(state_)) result_[*component] = make_component_string();
  if (state_ != ParseState::kInit && next != ParseState::kDone) {
    const bool before_host = state_ == ParseState::kProtocol || state_ == ParseState::kAuthority ||
                             state_ == ParseState::kUsername || state_ == ParseState::kPassword;
    const bool before_path = before_host || state_ == ParseState::kHostname || state_ == ParseState::kPort;
    // "data\:x" goes from protocol straight to pathname, so its hostname is set to empty and it
    // matches only URLs whose host text is empty.
    if (before_host &&
        (next == ParseState::kPort || next == ParseState::kPathname || next == ParseState::kSearch ||
         next == ParseState::kHash) &&
        !result_[UrlPattern::kHostname]) {
      result_[UrlPattern::kHostname] = std::string();
    }
    if (before_path && (next == ParseState::kSearch || next == ParseState::kHash) && !result_[UrlPattern::kPathname]) {
      result_[UrlPattern::kPathname] = protocol_special_ ? "/" : "";
    }
    if ((before_path || state_ == ParseState::kPathname) && next == ParseState::kHash && !result_[UrlPattern::kSearch]) {
      result_[UrlPattern::kSearch] = std::string();
    }
  }
  state_ = next;
  index_ += skip;
  component_start_ = index_;
  increment_ = 0;
}

tl::expected<RawComponents, std::string> ConstructorStringParser::run() {
  while (static_cast<std::size_t>(index_) < tokens_.size()) {
    increment_ = 1;
    const Token& token = tokens_[static_cast<std::size_t>(index_)];
    if (token.type == TokenType::kEnd) {
      // No protocol separator was found, so the text is relative. It is read again from the start
      // by its first token as hash, search or path, and compile refuses the result for lack of a
      // protocol.
      if (state_ == ParseState::kInit) {
        rewind();
        if (is_non_special_pattern_char(index_, "#")) {
          change_state(ParseState::kHash, 1);
        } else if (is_search_prefix()) {
          change_state(ParseState::kSearch, 1);
        } else {
          change_state(ParseState::kPathname, 0);
        }
        index_ += increment_;
        continue;
      }
      if (state_ == ParseState::kAuthority) {
        rewind_and_set(ParseState::kHostname);
        index_ += increment_;
        continue;
      }
      change_state(ParseState::kDone, 0);
      break;
    }
    switch (state_) {
      case ParseState::kInit:
        if (is_non_special_pattern_char(index_, ":")) rewind_and_set(ParseState::kProtocol);
        break;
      case ParseState::kProtocol:
        if (is_non_special_pattern_char(index_, ":")) {
          auto special = protocol_matches_special_scheme();
          if (!special) return tl::unexpected(special.error());
          // Must be set before change_state, which reads it when it fills in a missing pathname.
          protocol_special_ = *special;
          ParseState next = ParseState::kPathname;
          std::ptrdiff_t skip = 1;
          // Two slashes always lead to an authority, skipping three tokens. Without them a special
          // scheme still expects a host, while any other scheme goes straight to its path.
          if (is_non_special_pattern_char(index_ + 1, "/") && is_non_special_pattern_char(index_ + 2, "/")) {
            next = ParseState::kAuthority;
            skip = 3;
          } else if (protocol_special_) {
            next = ParseState::kAuthority;
          }
          change_state(next, skip);
        }
        break;
      case ParseState::kAuthority:
        // Credentials and host look alike until "@" or the end of the authority is seen, so both
        // outcomes rewind and read the same tokens again.
        if (is_non_special_pattern_char(index_, "@")) {
          rewind_and_set(ParseState::kUsername);
        } else if (is_non_special_pattern_char(index_, "/") || is_search_prefix() ||
                   is_non_special_pattern_char(index_, "#")) {
          rewind_and_set(ParseState::kHostname);
        }
        break;
      case ParseState::kUsername:
        if (is_non_special_pattern_char(index_, ":")) {
          change_state(ParseState::kPassword, 1);
        } else if (is_non_special_pattern_char(index_, "@")) {
          change_state(ParseState::kHostname, 1);
        }
        break;
      case ParseState::kPassword:
        if (is_non_special_pattern_char(index_, "@")) change_state(ParseState::kHostname, 1);
        break;
      case ParseState::kHostname:
        // A colon inside brackets belongs to the address. In "[\:\:1]:8080" the depth is back at 0
        // only for the last colon, which starts the port.
        if (is_non_special_pattern_char(index_, "[")) {
          ++ipv6_bracket_depth_;
        } else if (is_non_special_pattern_char(index_, "]")) {
          --ipv6_bracket_depth_;
        } else if (is_non_special_pattern_char(index_, ":") && ipv6_bracket_depth_ == 0) {
          change_state(ParseState::kPort, 1);
        } else {
          leave_for_later_component(/*path_may_start=*/true);
        }
        break;
      case ParseState::kPort:
        leave_for_later_component(/*path_may_start=*/true);
        break;
      case ParseState::kPathname:
        leave_for_later_component(/*path_may_start=*/false);
        break;
      case ParseState::kSearch:
        if (is_non_special_pattern_char(index_, "#")) change_state(ParseState::kHash, 1);
        break;
      case ParseState::kHash:
      case ParseState::kDone:
        break;
    }
    index_ += increment_;
  }
  // A pattern that names a host but no port matches only URLs without an explicit port, not any
  // port.
  if (result_[UrlPattern::kHostname] && !result_[UrlPattern::kPort]) result_[UrlPattern::kPort] = std::string();
  return result_;
}

}  // namespace

// The first and last literals are pinned to the ends and the ones between are searched for from
// left to right. Taking the earliest hit leaves the most room for later literals, so no
// backtracking is needed.
bool UrlPattern::Glob::matches(std::string_view value) const {
  if (!has_wildcard) return value == literals.front();
  const std::string& first = literals.front();
  const std::string& last = literals.back();
  // Keeps the two ends from sharing characters: "a*a" needs at least two, so "a" fails. It also
  // keeps the start position within middle.
  if (value.size() < first.size() + last.size()) return false;
  if (!value.starts_with(first) || !value.ends_with(last)) return false;
  // The last literal's text is cut off so that a middle one cannot reuse it. For "a*b*b" and the
  // value "ab", middle is "a", no "b" is found and the match fails.
  const std::string_view middle = value.substr(0, value.size() - last.size());
  std::size_t pos = first.size();
  for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
    const std::size_t found = middle.find(literals[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + literals[i].size();
  }
  return true;
}

tl::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
  // A named local because the tokens and the parser hold views into it until parsing ends.
  const std::string input = utf8_sanitized(text);
  auto tokens = tokenize(input);
  if (!tokens) return tl::unexpected(tokens.error());
  ConstructorStringParser parser(input, std::move(*tokens));
  auto raw = parser.run();
  if (!raw) return tl::unexpected(raw.error());
  if (!(*raw)[kProtocol]) return Refusal("a relative pattern needs a base URL");

  // (emplace, not assignment: GCC 12 reports a false overlap for assigning a literal here.)
  auto& search = (*raw)[kSearch];
  if (!search || search->empty()) search.emplace(1, '*');
  auto& hash = (*raw)[kHash];
  if (!hash || hash->empty()) hash.emplace(1, '*');
  auto& pathname = (*raw)[kPathname];
  if (!pathname || pathname->empty() || *pathname == "/") pathname.emplace(1, '*');

  auto protocol = compile_component(kProtocol, *(*raw)[kProtocol], false);
  if (!protocol) return tl::unexpected(protocol.error());
  const bool special = is_any_special_scheme(*protocol);
  // A special scheme's default port, written out, is the same as no port.
  std::string canonical_protocol;
  // Filled only for a fixed protocol. With "http*" there is no single default port to compare, so
  // a written port stays as it is.
  if (protocol->size() == 1 && !protocol->front().wildcard) canonical_protocol = protocol->front().text;
  auto& port = (*raw)[kPort];
  if (port && is_special_scheme(canonical_protocol)) {
    const auto dflt = default_port(canonical_protocol);
    if (dflt && *port == std::to_string(*dflt)) port = std::string();
  }

  UrlPattern pattern;
  for (std::size_t c = 0; c < kComponentCount; ++c) {
    const auto component = static_cast<Component>(c);
    // A component still unset matches anything, so a pattern without credentials accepts URLs with
    // or without them.
    const std::string value = (*raw)[c] ? *(*raw)[c] : "*";
    // The protocol was compiled above to learn whether it is special, so its pieces are moved here
    // instead of being built again.
    auto pieces = component == kProtocol ? std::move(protocol) : compile_component(component, value, special);
    if (!pieces) return tl::unexpected(pieces.error());
    pattern.components_[c] = to_glob(*pieces);
  }
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  // port_text() returns a temporary string; naming it keeps the view in the array below valid.
  const std::string port = url.port_text();
  // Uses the scheme, query and fragment without their ":", "?" and "#", as the patterns are
  // stored. A missing query or fragment reads as empty, so it compares the same as one that is
  // present but empty.
  const std::string_view values[kComponentCount] = {
      url.scheme(),
      url.username(),
      url.password(),
      url.hostname(),
      port,
      url.pathname(),
      url.query() ? std::string_view(*url.query()) : std::string_view(),
      url.fragment() ? std::string_view(*url.fragment()) : std::string_view(),
  };
  for (std::size_t c = 0; c < kComponentCount; ++c) {
    if (!components_[c].matches(values[c])) return false;
  }
  return true;
}

}  // namespace quolm::http
