/*
 * Parses, resolves and serializes URLs, and canonicalizes single hosts and paths by the same
 * rules. prepare_input first trims and repairs the text; UrlParser then walks it as a state
 * machine, with a base URL supplying what a relative reference leaves out. Hosts go through
 * parse_host, which chooses between the IPv6, opaque, IPv4 and domain forms, and paths grow one
 * segment at a time in finish_path_segment. The parts are stored already encoded and without
 * default ports, so href() and host() only join them.
 */
#include "custom-plugins/http/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "custom-plugins/http/idna.hpp"
#include "custom-plugins/http/ip_address.hpp"
#include "custom-plugins/http/percent_encoding.hpp"
#include "custom-plugins/http/utf8.hpp"

namespace quolm::http {

// The texts are string literals, so the returned view stays valid for the life of the process. The
// switch has no default, which lets a compiler warn when an enumerator lacks its text; the last
// line answers for a value outside the enum.
std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::kEmptyHost:
      return "empty host";
    case UrlError::kIdnaError:
      return "invalid international domain name";
    case UrlError::kInvalidPort:
      return "invalid port number";
    case UrlError::kInvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::kInvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::kInvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::kRelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlError::kRelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::kOverflow:
      return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

namespace {

// Marks a position outside the input. Being negative, it differs from each byte value 0 to 255 and
// fails the character tests below, which take int for that reason.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Holds for opaque hosts and domains alike. The colon and the brackets are in the list, so an IPv6
// address gets through only by the bracketed branch of parse_host, which comes before this test.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A percent sign is refused here but not above: a domain has been percent-decoded once by now, so
// one left over can be no escape, while an opaque host keeps its escapes as written.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- Input preparation -------------------------------------------------------------------

// Strips leading and trailing C0 controls and spaces and removes tabs and newlines.
// Returns a view of `input` when nothing else needs changing, else of `storage`.
std::string_view prepare_input(std::string_view input, std::string& storage) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  // Trimming comes before the UTF-8 test, so only the text that is kept can force a copy. The
  // trimmed view still points into the caller's input.
  input = input.substr(begin, end - begin);
  bool needs_copy = false;
  bool non_ascii = false;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') needs_copy = true;
    if (c >= 0x80) non_ascii = true;
  }
  if (non_ascii && !is_valid_utf8(input)) needs_copy = true;
  if (!needs_copy) return input;
  std::string stripped;
  stripped.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') stripped += c;
  }
  storage.clear();
  // The repair runs after tabs and newlines are gone, since removing one can join bytes that stood
  // apart. The view returned from here points into `storage`, which the caller must keep alive as
  // long as the view.
  append_utf8_sanitized(storage, stripped);
  return storage;
}

// --- Hosts -----------------------------------------------------------------------------------

struct ParsedHost {
  HostKind kind = HostKind::kEmpty;
  std::string text;
};

// Kept apart from the value because 0 is a proper result: "0x" reads as zero, while "09" fails.
enum class Ipv4NumberResult : std::uint8_t { kOk, kFailure };

// The IPv4 number parser; values beyond 2^32 saturate, which every caller refuses anyway.
std::pair<Ipv4NumberResult, std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return {Ipv4NumberResult::kFailure, 0};
  unsigned radix = 10;
  // "0x" or "0X" selects hexadecimal and another leading zero octal. The length test keeps a lone
  // "0" decimal; "010" reads as 8 and "0x10" as 16.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return {Ipv4NumberResult::kOk, 0};
  // The cap lies above the largest limit parse_ipv4 accepts, 2^32, so a capped value is still
  // refused. It is also low enough that value * 16 + 15 cannot overflow 64 bits, however many
  // digits follow.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    int digit = -1;
    if (radix == 16) {
      digit = hex_value(c);
    } else if (c >= '0' && c <= '9' && static_cast<unsigned>(c - '0') < radix) {
      digit = c - '0';
    }
    if (digit < 0) return {Ipv4NumberResult::kFailure, 0};
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kCap) value = kCap;
  }
  return {Ipv4NumberResult::kOk, value};
}

// Decides whether a host must be an IPv4 address, by its last label alone, with one trailing dot
// ignored. "a.5" and "1.0x2" answer true, "5.a" false.
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  if (input.back() == '.') input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).first == Ipv4NumberResult::kOk;
}

tl::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  // Five slots, because a trailing dot adds an empty part: "1.2.3.4." splits into five and drops
  // back to four below. A sixth part is refused before it could be written.
  std::array<std::string_view, 5> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == parts.size()) return tl::unexpected(UrlError::kInvalidIpv4Address);
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts[count - 1].empty() && count > 1) --count;
  if (count > 4) return tl::unexpected(UrlError::kInvalidIpv4Address);
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto [result, value] = parse_ipv4_number(parts[i]);
    if (result == Ipv4NumberResult::kFailure) return tl::unexpected(UrlError::kInvalidIpv4Address);
    numbers[i] = value;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return tl::unexpected(UrlError::kInvalidIpv4Address);
  }
  // The last number has 5 - count bytes to fill: with four parts it must stay below 2^8, with two
  // below 2^24, with one below 2^32. After this test the sum below fits 32 bits.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return tl::unexpected(UrlError::kInvalidIpv4Address);
  std::uint64_t ipv4 = numbers[count - 1];
  // Part i goes into byte i from the top: for "127.1" that is 127 << 24 plus the last number 1, or
  // 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// The URL standard's "domain to ASCII" with beStrict false. An ASCII domain is only lower-cased,
// whatever its labels hold ("xn--" ones too), as browsers do.
tl::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) ascii = false;
    // ASCII is never mapped to something allowed, so a forbidden one refuses the host now.
    if (u < 0x80 && is_forbidden_domain_code_point(u)) return tl::unexpected(UrlError::kInvalidDomainCharacter);
  }
  std::string result;
  if (ascii) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    auto converted = idna_domain_to_ascii(domain);
    if (!converted) return tl::unexpected(UrlError::kIdnaError);
    result = std::move(*converted);
  }
  // The conversion can give an empty name or bring in characters the input did not show, so its
  // result is tested again before it may become a host.
  if (result.empty()) return tl::unexpected(UrlError::kIdnaError);
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return tl::unexpected(UrlError::kInvalidDomainCharacter);
    }
  }
  return result;
}

// Hosts of non-special schemes are neither decoded nor lower-cased nor read as IPv4, so "0x7f.1"
// stays as it is. An empty input gives an empty text.
tl::expected<ParsedHost, UrlError> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return tl::unexpected(UrlError::kInvalidDomainCharacter);
    }
  }
  ParsedHost host{HostKind::kOpaque, {}};
  append_percent_encoded(host.text, input, EncodeSet::kC0Control);
  return host;
}

// The host parser; `input` is UTF-8 and, for special URLs, not empty.
tl::expected<ParsedHost, UrlError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // The lone "[" fails on its last character; the length test guards the substr below, which
    // drops both brackets.
    if (input.back() != ']' || input.size() < 2) return tl::unexpected(UrlError::kInvalidIpv6Address);
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return tl::unexpected(UrlError::kInvalidIpv6Address);
    return ParsedHost{HostKind::kIpv6, '[' + serialize_ipv6(*pieces) + ']'};
  }
  if (is_opaque) return parse_opaque_host(input);
  // The input is valid UTF-8 already; only percent-decoding can change it.
  std::string decoded;
  std::string_view domain = input;
  if (domain.find('%') != std::string_view::npos) {
    // Decoding happens once, before the domain checks, so an escaped delimiter cannot slip past
    // them: "ex%61mple.com" becomes "example.com", while "a%2Fb" shows its slash and is refused.
    // The decoded bytes may be no UTF-8, hence the repair.
    decoded = utf8_sanitized(percent_decode(input));
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return tl::unexpected(ascii.error());
  // The IPv4 test needs the converted name, since letters and digits may reach their ASCII form
  // only through decoding or IDNA. Once the last label is a number there is no way back to a
  // domain: "a.5" is an error.
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return tl::unexpected(v4.error());
    return ParsedHost{HostKind::kIpv4, serialize_ipv4(*v4)};
  }
  return ParsedHost{HostKind::kDomain, std::move(*ascii)};
}

// --- Paths -----------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter must be the whole first segment: "C:/x" and "C|?q" count, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The escaped dots count as dots in either letter case; otherwise "%2E%2e" would stay in the path
// as a name and escape the shortening.
bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// The first segment of a list path held as "/a/b".
std::string_view first_segment(const std::string& path) {
  // An empty path has no segments. Otherwise a list path begins with '/', which keeps substr(1) in
  // range.
  if (path.empty()) return {};
  const std::size_t next = path.find('/', 1);
  return std::string_view(path).substr(1, next == std::string::npos ? std::string::npos : next - 1);
}

bool path_has_one_segment(const std::string& path) { return !path.empty() && path.find('/', 1) == std::string::npos; }

}  // namespace

// --- The parser ----------------------------------------------------------------------------

enum class State : std::uint8_t {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Holds one parse and serves for one only: run() moves url_ out and nothing resets the flags. Both
// the input text and the base are borrowed, so they must outlive the parser. buffer_ collects
// whatever the current state is reading, be it a scheme, credentials, a host, a port or a path
// segment, and is emptied before the next use, except where a drive letter is handed on to the
// path.
class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  tl::expected<Url, UrlError> run();
  // Parses `input_` as a path from the path start state into `url_`.
  void run_path(bool special);
  Url& url() { return url_; }

 private:
  // The cast to unsigned char keeps bytes from 0x80 up positive; without it, byte 0xFF could read
  // as kEof.
  int at(std::ptrdiff_t i) const {
    return (i >= 0 && static_cast<std::size_t>(i) < input_.size()) ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                                                                   : kEof;
  }
  std::string_view remaining_from(std::ptrdiff_t i) const {
    // substr throws on a start past the end, so such a position answers with an empty view. `i`
    // must not be negative.
    return static_cast<std::size_t>(i) < input_.size() ? input_.substr(static_cast<std::size_t>(i)) : std::string_view();
  }
  void shorten_path();
  void set_scheme(std::string scheme);
  void copy_authority_from_base();
  // Ends one path segment held in buffer_, at the code point `c`.
  void finish_path_segment(int c);

  std::string_view input_;
  const Url* base_;
  Url url_;
  std::string buffer_;
  State state_ = State::kSchemeStart;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// The only setter of the scheme in the parser. It renews special_ along with it, since the states
// read that flag to decide about backslashes, empty hosts and host kinds.
void UrlParser::set_scheme(std::string scheme) {
  url_.scheme_ = std::move(scheme);
  url_.special_ = is_special_scheme(url_.scheme_);
}

void UrlParser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.host_kind_ = base_->host_kind_;
  url_.has_host_ = base_->has_host_;
  url_.port_ = base_->port_;
}

// Drops the last segment with its slash: "/a/b" becomes "/a", "/a" becomes empty, and an empty
// path stays empty, so ".." cannot climb above the root.
void UrlParser::shorten_path() {
  std::string& path = url_.path_;
  if (url_.scheme_ == "file" && path_has_one_segment(path) && is_normalized_windows_drive_letter(first_segment(path))) {
    return;
  }
  const std::size_t last = path.rfind('/');
  if (last != std::string::npos) path.erase(last);
}

// `c` tells whether another segment follows. After a slash the next segment brings its own '/', so
// a dot segment adds nothing; at the end of the path it must leave a trailing slash. "/a/b/../c"
// gives "/a/c", but "/a/b/.." gives "/a/".
void UrlParser::finish_path_segment(int c) {
  const bool slash_like = c == '/' || (url_.special_ && c == '\\');
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    if (!slash_like) url_.path_ += '/';
  } else if (is_single_dot_segment(buffer_) && !slash_like) {
    url_.path_ += '/';
  } else if (!is_single_dot_segment(buffer_)) {
    // Only the first segment of a file path can be a drive letter, so path_ must still be empty
    // here: "C|" becomes "C:".
    if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
    url_.path_ += '/';
    // An empty segment is kept as well, so "/a//b" comes out unchanged.
    url_.path_ += buffer_;
  }
  buffer_.clear();
}

tl::expected<Url, UrlError> UrlParser::run() {
  const auto n = static_cast<std::ptrdiff_t>(input_.size());
  // A state that must not consume its character steps back with --p, which the loop's ++p undoes,
  // so the next state reads the same character. p may thus be -1 for a moment.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state_) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(static_cast<char>(c));
          state_ = State::kScheme;
        } else {
          state_ = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer_));
          // The move leaves buffer_ valid but with unspecified contents; the clear makes it empty
          // for the next state.
          buffer_.clear();
          // The order matters: "file" is special too but has host and drive rules of its own. For
          // the other special schemes, "https:x" is relative to an https base, and without such a
          // base x becomes the host.
          if (url_.scheme_ == "file") {
            state_ = State::kFile;
          } else if (url_.special_ && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state_ = State::kSpecialRelativeOrAuthority;
          } else if (url_.special_) {
            state_ = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state_ = State::kPathOrAuthority;
            ++p;
          } else {
            url_.opaque_path_ = true;
            state_ = State::kOpaquePath;
          }
        } else {
          // There was no scheme after all, as "img/a.png" shows at its slash. Setting p to -1
          // starts the input again from its first byte, now as a relative reference.
          buffer_.clear();
          state_ = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        if (base_ == nullptr) return tl::unexpected(UrlError::kRelativeUrlWithoutBase);
        // An opaque path, as in "mailto:x", has no segments to resolve against, so only a new
        // fragment can be put on such a base.
        if (base_->opaque_path_ && c != '#') return tl::unexpected(UrlError::kRelativeUrlWithCannotBeABaseBase);
        if (base_->opaque_path_) {
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          // The fragment must hold a string before the state changes, since kFragment appends
          // through the optional. The query is opened the same way elsewhere. An empty one still
          // counts as present: href() then writes the bare mark.
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state_ = State::kRelative;
          --p;
        } else {
          state_ = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state_ = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        set_scheme(base_->scheme_);
        if (c == '/' || (url_.special_ && c == '\\')) {
          state_ = State::kRelativeSlash;
        } else {
          // An empty reference stops after these copies and so equals the base without its
          // fragment.
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::kFragment;
          } else if (c != kEof) {
            // A new path drops the base's query and replaces its last segment: "c" on "/a/b?q"
            // gives "/a/c".
            url_.query_.reset();
            shorten_path();
            state_ = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url_.special_ && (c == '/' || c == '\\')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::kAuthority;
        } else {
          copy_authority_from_base();
          state_ = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // The '@' met earlier belonged to the credentials and not before the host, so it is put
          // back in escaped form. "a@b:c@h" gives the user "a%40b", the password "c" and the host
          // "h".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            // Only the first colon of the credentials separates; later ones go into the password.
            // The flag is a member because one set of credentials can arrive in several pieces,
            // one for each '@'.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, static_cast<unsigned char>(b),
                                   EncodeSet::kUserinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return tl::unexpected(UrlError::kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::kHost;
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::kHost:
        // Inside brackets a colon belongs to the IPv6 address, so "[::1]:80" is split at its last
        // colon only.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return tl::unexpected(UrlError::kEmptyHost);
          auto host = parse_host(buffer_, !url_.special_);
          if (!host) return tl::unexpected(host.error());
          url_.host_ = std::move(host->text);
          url_.host_kind_ = host->kind;
          url_.has_host_ = true;
          buffer_.clear();
          state_ = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
          --p;
          if (url_.special_ && buffer_.empty()) return tl::unexpected(UrlError::kEmptyHost);
          if (buffer_.empty()) {
            url_.host_.clear();
            url_.host_kind_ = HostKind::kEmpty;
          } else {
            auto host = parse_host(buffer_, !url_.special_);
            if (!host) return tl::unexpected(host.error());
            url_.host_ = std::move(host->text);
            url_.host_kind_ = host->kind;
          }
          url_.has_host_ = true;
          buffer_.clear();
          state_ = State::kPathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url_.special_ && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested at each digit, so a long run of digits fails before `port` can overflow;
              // leading zeros do no harm.
              if (port > 65535) return tl::unexpected(UrlError::kInvalidPort);
            }
            const auto dflt = default_port(url_.scheme_);
            if (dflt && *dflt == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::kPathStart;
          --p;
        } else {
          return tl::unexpected(UrlError::kInvalidPort);
        }
        break;

      case State::kFile:
        set_scheme("file");
        url_.host_.clear();
        url_.host_kind_ = HostKind::kEmpty;
        url_.has_host_ = true;
        if (c == '/' || c == '\\') {
          state_ = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.host_kind_ = base_->host_kind_;
          url_.has_host_ = base_->has_host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = std::string();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference that names its own drive, such as "D:/x", replaces the whole base path;
            // another one replaces only the last segment.
            if (!starts_with_windows_drive_letter(remaining_from(p))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state_ = State::kPath;
            --p;
          }
        } else {
          state_ = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.host_kind_ = base_->host_kind_;
            url_.has_host_ = base_->has_host_;
            const std::string_view base_first = first_segment(base_->path_);
            if (!starts_with_windows_drive_letter(remaining_from(p)) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_first)) {
              url_.path_ += '/';
              url_.path_ += base_first;
            }
          }
          state_ = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state_ = State::kPath;
          } else if (buffer_.empty()) {
            url_.host_.clear();
            url_.host_kind_ = HostKind::kEmpty;
            url_.has_host_ = true;
            state_ = State::kPathStart;
          } else {
            auto host = parse_host(buffer_, false);
            if (!host) return tl::unexpected(host.error());
            if (host->text == "localhost") {
              host->text.clear();
              host->kind = HostKind::kEmpty;
            }
            url_.host_ = std::move(host->text);
            url_.host_kind_ = host->kind;
            url_.has_host_ = true;
            buffer_.clear();
            state_ = State::kPathStart;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (url_.special_) {
          state_ = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query_ = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        } else if (c != kEof) {
          state_ = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (url_.special_ && c == '\\') || c == '?' || c == '#') {
          // The segment is finished before a query or fragment opens, so the last one gets its dot
          // handling too: "/a/..?q" has the path "/".
          finish_path_segment(c);
          if (c == '?') {
            url_.query_ = std::string();
            state_ = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::kFragment;
          }
        } else {
          // The whole run up to the segment's end at once.
          const std::size_t end = input_.find_first_of(url_.special_ ? std::string_view("/\\?#") : std::string_view("/?#"),
                                                       static_cast<std::size_t>(p));
          const std::size_t stop = end == std::string_view::npos ? input_.size() : end;
          append_percent_encoded(buffer_, input_.substr(static_cast<std::size_t>(p), stop - static_cast<std::size_t>(p)),
                                 EncodeSet::kPath);
          // One before the stop, so that the loop's ++p lands on the delimiter, or on the end, and
          // finishes the segment there.
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        } else if (c == ' ') {
          // Only the space right before '?' or '#' is escaped. Left plain, it would end the text
          // once the query and fragment were taken away, and be trimmed at the next parse.
          const int next = at(p + 1);
          url_.path_ += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_percent_encoded(url_.path_, static_cast<unsigned char>(c), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::kFragment;
        } else if (c != kEof) {
          const std::size_t end = input_.find('#', static_cast<std::size_t>(p));
          const std::size_t stop = end == std::string_view::npos ? input_.size() : end;
          // A '?' inside the query is ordinary text; only '#' ends it. The set of escaped
          // characters depends on whether the scheme is special.
          append_percent_encoded(*url_.query_, input_.substr(static_cast<std::size_t>(p), stop - static_cast<std::size_t>(p)),
                                 url_.special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          p = static_cast<std::ptrdiff_t>(stop) - 1;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // Nothing ends a fragment but the end of the input, so the rest goes in at once, further
          // '#' included.
          append_percent_encoded(*url_.fragment_, input_.substr(static_cast<std::size_t>(p)), EncodeSet::kFragment);
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
  }
  return std::move(url_);
}

// Differs from kPath in run(): '?' and '#' do not end the path but go to the encoder like other
// characters. The flag must be set before the loop, since finish_path_segment reads it to judge a
// backslash.
void UrlParser::run_path(bool special) {
  url_.special_ = special;
  state_ = State::kPath;
  const auto n = static_cast<std::ptrdiff_t>(input_.size());
  std::ptrdiff_t p = 0;
  // The path start state with a state override: one leading slash is the path's own.
  if (at(0) == '/' || (special && at(0) == '\\')) p = 1;
  for (;; ++p) {
    const int c = at(p);
    if (c == kEof || c == '/' || (special && c == '\\')) {
      finish_path_segment(c);
    } else {
      append_percent_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::kPath);
    }
    // Tested after the step, so the end of the input finishes the last segment. Empty input
    // therefore gives "/", as "/" itself does.
    if (p >= n) break;
  }
}

// --- Url -----------------------------------------------------------------------------------

tl::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  // Refused before the text is scanned or copied; a length of exactly 2^32 - 1 still passes.
  if (input.size() > std::numeric_limits<std::uint32_t>::max()) return tl::unexpected(UrlError::kOverflow);
  // Declared before the parser because `prepared` may point into it.
  std::string storage;
  const std::string_view prepared = prepare_input(input, storage);
  UrlParser parser(prepared, base);
  return parser.run();
}

std::string Url::href(bool exclude_fragment) const {
  std::string out;
  out.reserve(scheme_.size() + host_.size() + path_.size() + 16 + (query_ ? query_->size() : 0) +
              (fragment_ ? fragment_->size() : 0));
  out += scheme_;
  out += ':';
  if (has_host_) {
    out += "//";
    // A password without a user name is kept as ":pw@", so both parts are tested before the '@' is
    // left out.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Keeps an empty first segment from reading back as a host.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (!exclude_fragment && fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_;
    if (port_) out += ':' + std::to_string(*port_);
    return out;
  }
  // "null" is a text and not a missing value, and file URLs get it as well. Two such origins
  // compare equal as strings although they say nothing about a common source.
  return "null";
}

std::string Url::host() const {
  if (!has_host_) return {};
  if (!port_) return host_;
  return host_ + ':' + std::to_string(*port_);
}

std::string Url::search() const {
  // A bare "?" gives an empty text here though href() still writes it, so the two cannot be told
  // apart by this getter; hash() treats a bare "#" alike.
  if (!query_ || query_->empty()) return {};
  return '?' + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return '#' + *fragment_;
}

// Expects the scheme in lower case, as the parser stores it. "file" is special but has no port, so
// it answers nothing here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

tl::expected<std::string, UrlError> canonicalize_host(std::string_view input, bool special) {
  std::string storage;
  const std::string_view prepared = prepare_input(input, storage);
  if (prepared.empty()) {
    if (special) return tl::unexpected(UrlError::kEmptyHost);
    return std::string();
  }
  auto host = parse_host(prepared, !special);
  if (!host) return tl::unexpected(host.error());
  return std::move(host->text);
}

// Cannot fail. Dot segments are resolved and a leading slash is supplied, so "a/../b" gives "/b".
std::string canonicalize_path(std::string_view input, bool special) {
  std::string storage;
  UrlParser parser(prepare_input(input, storage), nullptr);
  parser.run_path(special);
  return parser.url().pathname();
}

}  // namespace quolm::http
