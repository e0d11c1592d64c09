/*
 * Turns JSON text into a Node tree and converts between Node and nlohmann::json. A
 * recursive-descent Parser moves one position through the text, each step leaving it just past
 * what it read, and the first error ends the parse. Arrays of bytes have a compact form:
 * parse_value has the parser pack them and returns them as binary values, which unpack_bytes can
 * later expand to arrays of numbers within the caller's limit. parse() leaves packing off, and
 * to_nlohmann writes packed arrays as plain numbers.
 */
#include "framework/json/node.hpp"
#include "framework/json/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quolm::json {

Node::Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() = default;

// The index is not checked, so it must be below the element count. For a packed array the result
// refers to `scratch`, and the next call with the same scratch overwrites it.
const Node& Node::element(std::size_t i, Node& scratch) const {
  if (!is_packed()) return items[i];
  // Clears any string or children left in the scratch node by an earlier use.
  scratch = Node();
  scratch.kind = Kind::kUnsigned;
  scratch.unsigned_value = bytes[i];
  return scratch;
}

namespace {

// Good for one run() only, as the position and the value count are not reset. It keeps a view, so
// the text must outlive it; the Node it returns owns its strings.
class Parser {
 public:
  // `pack_bytes`: arrays of integers 0 to 255 are kept packed (see Node::bytes).
  // `max_values`: values read outside packed arrays before the parse fails (kTooManyValues).
  Parser(std::string_view text, int max_depth, bool pack_bytes = false,
         std::size_t max_values = std::numeric_limits<std::size_t>::max())
      : text_(text), max_depth_(max_depth), pack_bytes_(pack_bytes), max_values_(max_values) {}

  Result<Node> run() {
    skip_ws();
    Node root;
    if (auto r = value(root, 0); !r) return tl::unexpected(r.error());
    skip_ws();
    // One value is allowed, with whitespace around it: `1 2` stops at the 2 and fails here.
    if (pos_ != text_.size()) return error(ParseCode::kTrailing, "trailing characters");
    return root;
  }

 private:
  using Status = Result<std::monostate>;

  Status ok() { return std::monostate{}; }

  tl::unexpected<Error> error(ParseCode code, std::string_view what) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    if (pos_ < text_.size()) ++column;
    return fail(code, fmt::format("{} at line {} column {}", what, line, column));
  }

  void skip_ws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool eof() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  Status literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as `nul` simply compares
    // unequal.
    if (text_.substr(pos_, word.size()) != word) return error(ParseCode::kSyntax, "expected value");
    pos_ += word.size();
    return ok();
  }

  // Chooses the reader by the first byte, so the caller must have skipped whitespace. A container
  // gets depth + 1, which puts a root array at depth 1: a limit of 2 admits `[[1]]` and refuses
  // `[[[1]]]`.
  Status value(Node& out, int depth) {
    if (eof()) return error(ParseCode::kSyntax, "EOF while parsing a value");
    // Counted before the value is made, so that a refused text never costs more nodes than this.
    if (values_ == max_values_) return fail(ParseCode::kTooManyValues, fmt::format("more than {} values", max_values_));
    // A container counts as well as its elements, but object keys do not: `[1,2]` costs three
    // values. Packed, it costs one, since its elements do not pass through here.
    ++values_;
    switch (peek()) {
      case 'n':
        out.kind = Node::Kind::kNull;
        return literal("null");
      case 't':
        out.kind = Node::Kind::kBool;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = Node::Kind::kBool;
        out.boolean = false;
        return literal("false");
      case '"':
        out.kind = Node::Kind::kString;
        return string(out.string);
      case '[':
        return array(out, depth + 1);
      case '{':
        return object(out, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return error(ParseCode::kSyntax, "expected value");
    }
  }

  Status array(Node& out, int depth) {
    // Checked before descending, so the nesting of the text cannot drive the recursion past
    // max_depth_.
    if (depth > max_depth_) return error(ParseCode::kRecursionLimit, "recursion limit exceeded");
    out.kind = Node::Kind::kArray;
    ++pos_;
    skip_ws();
    // The empty array is settled here; both readers below require at least one element.
    if (!eof() && peek() == ']') {
      ++pos_;
      return ok();
    }
    // When packed_bytes answers false it has left pos_ and `out` alone, so the loop below starts
    // again at the first element.
    if (pack_bytes_ && packed_bytes(out)) return ok();
    for (;;) {
      Node item;
      skip_ws();
      if (auto r = value(item, depth); !r) return r;
      out.items.push_back(std::move(item));
      skip_ws();
      if (eof()) return error(ParseCode::kSyntax, "EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        // Without this check value() would meet the `]` and report a missing value instead of the
        // stray comma.
        if (!eof() && peek() == ']') return error(ParseCode::kSyntax, "trailing comma");
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return ok();
      }
      return error(ParseCode::kSyntax, "expected `,` or `]`");
    }
  }

  // Reads the rest of an array whose elements are all plain integers 0 to 255 into
  // out.bytes, sized exactly by a first pass. Anything else (another value, a fraction, an
  // exponent, a syntax fault) reads nothing and answers false: the general path takes over.
  bool packed_bytes(Node& out) {
    std::size_t count = 0;
    // With a null `into` a pass only validates and counts; with a buffer it also stores the
    // elements. It advances its own `at`, so giving up halfway consumes nothing.
    const auto scan = [&](std::uint8_t* into) -> std::optional<std::size_t> {
      std::size_t at = pos_;
      const auto skip = [&] {
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) {
          ++at;
        }
      };
      for (std::size_t n = 0;; ++n) {
        skip();
        const std::size_t start = at;
        unsigned value = 0;
        // Taking up to four digits is enough to see that a number is too long, and keeps `value`
        // from overflowing: 1234567 stops at 1234 and is refused for having more than three.
        while (at < text_.size() && at - start < 4 && text_[at] >= '0' && text_[at] <= '9') {
          value = value * 10 + static_cast<unsigned>(text_[at] - '0');
          ++at;
        }
        const std::size_t digits = at - start;
        // `256` fails on its value, `07` on the leading zero, and `-1` or a nested `[` on having
        // no digits. A `]` after a comma has no digits either, so the general path gets to report
        // the trailing comma.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text_[start] == '0')) return std::nullopt;
        if (into) into[n] = static_cast<std::uint8_t>(value);
        skip();
        if (at >= text_.size()) return std::nullopt;
        if (text_[at] == ']') {
          // Only the storing pass moves the parser, to just past the `]`.
          pos_ = into ? at + 1 : pos_;
          // n is the index of the last element, so the count is one more.
          return n + 1;
        }
        if (text_[at] != ',') return std::nullopt;  // '.', 'e', 'E' included
        ++at;
      }
    };
    if (auto counted = scan(nullptr)) count = *counted;
    else return false;
    // The size must be set before the second pass, which writes through the raw pointer with no
    // bounds check. That pass reads the same text, so it succeeds as the first did.
    out.bytes.resize(count);
    scan(out.bytes.data());
    return true;
  }

  Status object(Node& out, int depth) {
    if (depth > max_depth_) return error(ParseCode::kRecursionLimit, "recursion limit exceeded");
    out.kind = Node::Kind::kObject;
    ++pos_;
    skip_ws();
    if (!eof() && peek() == '}') {
      ++pos_;
      return ok();
    }
    for (;;) {
      skip_ws();
      if (eof()) return error(ParseCode::kSyntax, "EOF while parsing an object");
      if (peek() != '"') return error(ParseCode::kSyntax, "key must be a string");
      std::string key;
      if (auto r = string(key); !r) return r;
      skip_ws();
      if (eof() || peek() != ':') return error(ParseCode::kSyntax, "expected `:`");
      ++pos_;
      skip_ws();
      Node item;
      if (auto r = value(item, depth); !r) return r;
      // Members keep the order of the text, and a repeated key is stored again rather than merged;
      // convert() later lets the last one win.
      out.members.emplace_back(std::move(key), std::move(item));
      skip_ws();
      if (eof()) return error(ParseCode::kSyntax, "EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (!eof() && peek() == '}') return error(ParseCode::kSyntax, "trailing comma");
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return ok();
      }
      return error(ParseCode::kSyntax, "expected `,` or `}`");
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits of either case, so `00e9` gives 0xE9. The position advances only on
  // success.
  bool read_hex4(unsigned& out) {
    // pos_ never passes the end of the text, so the subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(text_[pos_ + i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    pos_ += 4;
    return true;
  }

  // Length of a valid UTF-8 sequence starting at p, or 0.
  static std::size_t utf8_length(std::string_view s, std::size_t p) {
    const auto b0 = static_cast<unsigned char>(s[p]);
    auto cont = [&](std::size_t i) {
      return p + i < s.size() && (static_cast<unsigned char>(s[p + i]) & 0xC0) == 0x80;
    };
    if (b0 < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they match no range
    // and end at 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      const auto b1 = static_cast<unsigned char>(s[p + 1]);
      // A second byte below 0xA0 would encode a value under U+0800, which has a shorter form.
      if (b0 == 0xE0 && b1 < 0xA0) return 0;
      // A second byte above 0x9F would encode a surrogate, U+D800 to U+DFFF, which UTF-8 does not
      // allow.
      if (b0 == 0xED && b1 > 0x9F) return 0;
      return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      const auto b1 = static_cast<unsigned char>(s[p + 1]);
      // Refuses overlong forms of values under U+10000; the next check refuses values above
      // U+10FFFF.
      if (b0 == 0xF0 && b1 < 0x90) return 0;
      if (b0 == 0xF4 && b1 > 0x8F) return 0;
      return 4;
    }
    return 0;
  }

  // Decodes a key or a value, appending to `out`, and ends past the closing quote. On an error
  // `out` may hold the part decoded so far.
  Status string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (eof()) return error(ParseCode::kSyntax, "EOF while parsing a string");
      // A run of plain ASCII goes in whole (most text, and every Base64 payload, is one run).
      std::size_t run = pos_;
      while (run < text_.size()) {
        // The cast matters: where char is signed, bytes from 0x80 up would be negative and look
        // like control characters.
        const auto u = static_cast<unsigned char>(text_[run]);
        if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') break;
        ++run;
      }
      if (run > pos_) {
        out.append(text_.substr(pos_, run - pos_));
        pos_ = run;
        continue;
      }
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return ok();
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return error(ParseCode::kSyntax, "control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        ++pos_;
        if (eof()) return error(ParseCode::kSyntax, "EOF while parsing a string");
        const char e = peek();
        ++pos_;
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            unsigned unit = 0;
            if (!read_hex4(unit)) return error(ParseCode::kSyntax, "invalid escape");
            std::uint32_t cp = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
              unsigned low = 0;
              // A leading surrogate means nothing alone; its partner must be the very next escape.
              if (text_.substr(pos_, 2) != "\\u") return error(ParseCode::kSyntax, "lone leading surrogate in hex escape");
              pos_ += 2;
              if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return error(ParseCode::kSyntax, "lone leading surrogate in hex escape");
              }
              cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
              return error(ParseCode::kSyntax, "lone leading surrogate in hex escape");
            }
            utf8::append(out, cp);
            break;
          }
          default:
            return error(ParseCode::kSyntax, "invalid escape");
        }
        continue;
      }
      // What remains is a byte from 0x80 up, which must begin a valid sequence and is copied
      // together with its continuation bytes.
      const std::size_t n = utf8_length(text_, pos_);
      if (n == 0) return error(ParseCode::kSyntax, "invalid unicode code point");
      out.append(text_.substr(pos_, n));
      pos_ += n;
    }
  }

  // Walks the JSON grammar by hand before converting, because the library functions accept more
  // than JSON does: from_chars takes `007`, and strtod takes hexadecimal and `inf`. Integers that
  // fit 64 bits stay exact; the rest become doubles.
  Status number(Node& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (eof()) return error(ParseCode::kSyntax, "invalid number");
    if (peek() == '0') {
      ++pos_;
      // A leading zero must be the whole integer part: `0` and `0.5` pass, `01` fails.
      if (!eof() && peek() >= '0' && peek() <= '9') return error(ParseCode::kSyntax, "invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return error(ParseCode::kSyntax, "invalid number");
    }
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (eof() || peek() < '0' || peek() > '9') return error(ParseCode::kSyntax, "invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
      if (eof() || peek() < '0' || peek() > '9') return error(ParseCode::kSyntax, "invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    const std::string_view written = text_.substr(start, pos_ - start);
    if (!is_float) {
      if (!negative) {
        std::uint64_t v = 0;
        // An integer too large for 64 bits is not an error. For 18446744073709551616, one above
        // the largest uint64, from_chars reports out of range and the number is read as a double
        // below, where digits beyond a double's precision are lost.
        auto [p, ec] = std::from_chars(written.data(), written.data() + written.size(), v);
        if (ec == std::errc() && p == written.data() + written.size()) {
          out.kind = Node::Kind::kUnsigned;
          out.unsigned_value = v;
          return ok();
        }
      } else {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(written.data(), written.data() + written.size(), v);
        // "-0" is a floating-point zero with its sign.
        if (ec == std::errc() && p == written.data() + written.size() && v != 0) {
          out.kind = Node::Kind::kSigned;
          out.signed_value = v;
          return ok();
        }
      }
    }
    // strtod needs a terminating null, which a slice of the text does not have.
    const std::string copy(written);
    const double d = std::strtod(copy.c_str(), nullptr);
    // `1e400` overflows to infinity and is refused; `1e-400` underflows to a finite value and is
    // accepted.
    if (!std::isfinite(d)) return error(ParseCode::kSyntax, "number out of range");
    out.kind = Node::Kind::kFloat;
    out.float_value = d;
    return ok();
  }

  std::string_view text_;
  int max_depth_;
  bool pack_bytes_;
  std::size_t max_values_;
  std::size_t values_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace

// With packing off and no limit on values, each array element gets a Node of its own.
Result<Node> parse(std::string_view text, int max_depth) { return Parser(text, max_depth).run(); }

namespace {

// A Node of nlohmann's value; from a json& its strings and bytes are moved out, not copied.
template <typename J>
Node from(J& value) {
  constexpr bool take = !std::is_const_v<J>;
  Node n;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      n.kind = Node::Kind::kNull;
      break;
    case nlohmann::json::value_t::boolean:
      n.kind = Node::Kind::kBool;
      n.boolean = value.template get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      n.kind = Node::Kind::kUnsigned;
      n.unsigned_value = value.template get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      const auto v = value.template get<std::int64_t>();
      // A non-negative integer becomes kUnsigned even when nlohmann stores it as signed, matching
      // number() above, so 5 has the same kind from either source.
      if (v >= 0) {
        n.kind = Node::Kind::kUnsigned;
        n.unsigned_value = static_cast<std::uint64_t>(v);
      } else {
        n.kind = Node::Kind::kSigned;
        n.signed_value = v;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      n.kind = Node::Kind::kFloat;
      n.float_value = value.template get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.kind = Node::Kind::kString;
      if constexpr (take) n.string = std::move(value.template get_ref<std::string&>());
      else n.string = value.template get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n.kind = Node::Kind::kArray;
      n.items.reserve(value.size());
      for (auto& item : value) n.items.push_back(from(item));
      break;
    case nlohmann::json::value_t::object:
      n.kind = Node::Kind::kObject;
      n.members.reserve(value.size());
      // Keys are copied even from a mutable value, since the iterator gives them out as const.
      for (auto it = value.begin(); it != value.end(); ++it) n.members.emplace_back(it.key(), from(*it));
      break;
    case nlohmann::json::value_t::binary: {
      n.kind = Node::Kind::kArray;
      auto& bytes = value.get_binary();
      // nlohmann's binary type derives from the byte vector; the cast selects that base so that
      // its buffer can be moved. A binary subtype is not carried over.
      if constexpr (take) n.bytes = std::move(static_cast<std::vector<std::uint8_t>&>(bytes));
      else n.bytes.assign(bytes.begin(), bytes.end());
      break;
    }
  }
  return n;
}

}  // namespace

Node from_nlohmann(const nlohmann::json& value) { return from(value); }
// A named rvalue reference is an lvalue, so from() deduces a non-const type here and moves; the
// caller's value is left with moved-from strings and bytes.
Node from_nlohmann(nlohmann::json&& value) { return from(value); }

namespace {

// nlohmann's value of `node`; from a Node& its strings, keys and bytes are moved out, not
// copied. A packed array becomes a binary value, or with `plain` an array of numbers.
template <typename N>
nlohmann::json convert(N& node, bool plain) {
  constexpr bool take = !std::is_const_v<N>;
  switch (node.kind) {
    case Node::Kind::kNull: return nullptr;
    case Node::Kind::kBool: return node.boolean;
    case Node::Kind::kUnsigned: return node.unsigned_value;
    case Node::Kind::kSigned: return node.signed_value;
    case Node::Kind::kFloat: return node.float_value;
    case Node::Kind::kString:
      if constexpr (take) return std::move(node.string);
      else return node.string;
    case Node::Kind::kArray: {
      // This is where a packed array stays compact: one buffer instead of a JSON value for each
      // byte.
      if (node.is_packed() && !plain) {
        if constexpr (take) return nlohmann::json::binary(std::move(node.bytes));
        else return nlohmann::json::binary(node.bytes);
      }
      auto out = nlohmann::json::array();
      out.get_ref<nlohmann::json::array_t&>().reserve(node.length());
      // The nodes built in this code fill either bytes or items, so one of these two loops has
      // nothing to do.
      for (auto byte : node.bytes) out.push_back(byte);
      for (auto& item : node.items) out.push_back(convert(item, plain));
      return out;
    }
    case Node::Kind::kObject: {
      auto out = nlohmann::json::object();
      for (auto& [key, item] : node.members) {
        // Assigning by key merges duplicates: `{"a":1,"a":2}` leaves a as 2.
        if constexpr (take) out[std::move(key)] = convert(item, plain);
        else out[key] = convert(item, plain);
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

// The node is const, so its strings and keys are copied and the tree remains usable.
nlohmann::json to_nlohmann(const Node& node) { return convert(node, true); }

// Arrays of bytes come back as binary values: `[1,2,3]` is not an array for nlohmann until
// unpack_bytes has run, while `[1,300]` and `[]` are ordinary arrays. Packed elements do not count
// towards max_values, so their number has to be limited separately, at unpacking.
Result<nlohmann::json> parse_value(std::string_view text, std::size_t max_values) {
  auto node = Parser(text, kMaxDepth, true, max_values).run();
  if (!node) return tl::unexpected(node.error());
  // The tree is a local, mutable one, so its strings and bytes are moved into the result.
  return convert(*node, false);
}

namespace {

// Adds up the bytes of the binary values at every depth, which is how many numbers unpacking would
// create. Numbers already in ordinary arrays are not counted.
std::size_t packed_numbers(const nlohmann::json& value) {
  if (value.is_binary()) return value.get_binary().size();
  std::size_t n = 0;
  if (value.is_structured()) {
    for (const auto& item : value) n += packed_numbers(item);
  }
  return n;
}

void unpack_all(nlohmann::json& value) {
  if (value.is_binary()) {
    auto numbers = nlohmann::json::array();
    numbers.get_ref<nlohmann::json::array_t&>().reserve(value.get_binary().size());
    for (auto byte : value.get_binary()) numbers.push_back(byte);
    // Assigned only after the loop, because the loop reads the bytes that this replaces.
    value = std::move(numbers);
  } else if (value.is_structured()) {
    for (auto& item : value) unpack_all(item);
  }
}

}  // namespace

bool unpack_bytes(nlohmann::json& value, std::size_t max_numbers) {
  // Measured before anything is changed, so a refusal leaves the value as it was. The limit covers
  // all the packed arrays together: two of 600 bytes fail a limit of 1000, and a total equal to
  // the limit passes.
  if (packed_numbers(value) > max_numbers) return false;
  unpack_all(value);
  return true;
}

}  // namespace quolm::json
