#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "framework/result.hpp"

namespace quolm::json {

// A parsed JSON value that keeps what the record readers need and nlohmann's tree loses:
// members in text order with repeats, and the number's written form (a fraction, an exponent
// or "-0" make it floating point; integers beyond 64 bits too).
struct Node {
  enum class Kind { kNull, kBool, kUnsigned, kSigned, kFloat, kString, kArray, kObject };

  // Defined where Node is complete: clang with libstdc++ otherwise checks the member pairs'
  // constructors while Node is still incomplete.
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // kUnsigned: 0 and above
  std::int64_t signed_value = 0;     // kSigned: below 0
  double float_value = 0;
  std::string string;
  std::vector<Node> items;
  // kArray of integers 0 to 255 read from an invoke's arguments (a request body): one byte
  // per element instead of one Node. Never empty when used; `items` is then empty.
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::string, Node>> members;

  bool is_null() const { return kind == Kind::kNull; }
  bool is_integer() const { return kind == Kind::kUnsigned || kind == Kind::kSigned; }
  bool is_packed() const { return !bytes.empty(); }
  // An array's length, packed or not.
  std::size_t length() const { return is_packed() ? bytes.size() : items.size(); }
  // Element `i` of an array; a packed one is made in `scratch`.
  const Node& element(std::size_t i, Node& scratch) const;
};

enum class ParseCode {
  kSyntax = 1,          // not JSON
  kTrailing = 2,        // something other than white space after the value
  kRecursionLimit = 3,  // nested deeper than the limit
  kTooManyValues = 4,   // more values than the limit (parse_value)
};

inline constexpr int kMaxDepth = 128;

// Parses one JSON text (RFC 8259, UTF-8). White space may surround the value.
// Failures carry " at line L column C".
Result<Node> parse(std::string_view text, int max_depth = kMaxDepth);

// nlohmann's value as a Node: object members come sorted by name, as nlohmann keeps them;
// a binary value (a packed byte array) stays packed. The second form moves strings and bytes.
Node from_nlohmann(const nlohmann::json& value);
Node from_nlohmann(nlohmann::json&& value);

// A Node as nlohmann's value; a repeated member keeps its last value.
nlohmann::json to_nlohmann(const Node& node);

// The most values an invoke's arguments may hold, outside packed byte arrays: each value read
// costs a few hundred bytes of nodes, so this bounds what one message may take (about 70 MB)
// before it is read. The page's own commands send a few hundred; a request body goes packed.
inline constexpr std::size_t kMaxArgumentValues = 256 * 1024;

// Parses an invoke's argument text into the value commands read: exact number kinds,
// repeated names keep the last value. An array of integers 0 to 255 (a request body) comes as
// a binary value, one byte per element; the application turns it back into an array of numbers
// (unpack_bytes) unless the command reads its arguments packed, through from_nlohmann.
// Every other value (each array, object, member and element) counts against `max_values`: a
// text with more fails with kTooManyValues ("more than N values") once the limit is passed.
Result<nlohmann::json> parse_value(std::string_view text, std::size_t max_values = kMaxArgumentValues);

// Turns every binary value inside `value` back into an array of numbers. When that would make
// more than `max_numbers` numbers, nothing is changed and the answer is false.
[[nodiscard]] bool unpack_bytes(nlohmann::json& value, std::size_t max_numbers = kMaxArgumentValues);

}  // namespace quolm::json
