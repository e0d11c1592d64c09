#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/json/node.hpp"
#include "framework/result.hpp"

// Reading JSON values into records with the system's failure texts:
//   "invalid type: {}, expected {}"     "invalid value: {}, expected {}"
//   "invalid length {}, expected {}"    "missing field `{}`"    "duplicate field `{}`"
// Records are read from an object (members by name) or an array (members by position).
namespace quolm::json {

enum class ReadCode {
  kInvalidType = 10,
  kInvalidValue = 11,
  kInvalidLength = 12,
  kMissingField = 13,
  kDuplicateField = 14,
  kTrailing = 15,  // a stored text's array form holds more elements than the record
};

// Where the value came from. A stored text is read as written (members in text order, a repeated
// member fails); a command argument was already parsed (members in name order, no repeats).
enum class Mode { kStoredText, kArgument };

// "null", "boolean `true`", "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe(const Node& value);

tl::unexpected<Error> invalid_type(const Node& found, std::string_view expected);
tl::unexpected<Error> invalid_value(const Node& found, std::string_view expected);
tl::unexpected<Error> invalid_length(std::size_t length, std::string_view expected);
tl::unexpected<Error> missing_field(std::string_view name);
tl::unexpected<Error> duplicate_field(std::string_view name);

// One reader per value type. Records add a specialisation that calls read_record.
template <class T, class = void>
struct ValueReader;

template <class T>
Result<T> read_value(const Node& value, Mode mode) {
  return ValueReader<T>::read(value, mode);
}

template <>
struct ValueReader<std::string> {
  static Result<std::string> read(const Node& value, Mode mode);
};

template <>
struct ValueReader<bool> {
  static Result<bool> read(const Node& value, Mode mode);
};

namespace detail {
template <class Int>
constexpr std::string_view integer_kind() {
  if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<Int, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<Int, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

// Integers: a JSON number without fraction or exponent, inside the type's range.
template <class Int>
struct ValueReader<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
  static Result<Int> read(const Node& value, Mode) {
    constexpr auto kind = detail::integer_kind<Int>();
    if (value.kind == Node::Kind::kUnsigned) {
      if (value.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        return static_cast<Int>(value.unsigned_value);
      }
      return invalid_value(value, kind);
    }
    if (value.kind == Node::Kind::kSigned) {
      if constexpr (std::is_signed_v<Int>) {
        if (value.signed_value >= static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
          return static_cast<Int>(value.signed_value);
        }
      }
      return invalid_value(value, kind);
    }
    return invalid_type(value, kind);
  }
};

template <class T>
struct ValueReader<std::optional<T>> {
  static Result<std::optional<T>> read(const Node& value, Mode mode) {
    if (value.is_null()) return std::optional<T>{};
    auto inner = ValueReader<T>::read(value, mode);
    if (!inner) return tl::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct ValueReader<std::vector<T>> {
  static Result<std::vector<T>> read(const Node& value, Mode mode) {
    if (value.kind != Node::Kind::kArray) return invalid_type(value, "a sequence");
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      if (value.is_packed()) return value.bytes;  // every element already read as a byte
    }
    std::vector<T> out;
    out.reserve(value.length());
    Node scratch;
    for (std::size_t i = 0; i < value.length(); ++i) {
      auto element = ValueReader<T>::read(value.element(i, scratch), mode);
      if (!element) return tl::unexpected(element.error());
      out.push_back(std::move(*element));
    }
    return out;
  }
};

// One member of a record. `read` stores the value into the record being built.
struct FieldReader {
  std::string_view name;
  bool required;
  std::function<Result<void>(const Node&)> read;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A member read by its type's reader; required unless it is a std::optional.
template <class T>
FieldReader field(std::string_view name, T& target, Mode mode) {
  return FieldReader{name, !is_optional<T>::value, [&target, mode](const Node& value) -> Result<void> {
                       auto read = ValueReader<T>::read(value, mode);
                       if (!read) return tl::unexpected(read.error());
                       target = std::move(*read);
                       return {};
                     }};
}

struct RecordShape {
  std::string_view expecting;    // "struct Toggle"
  std::string_view length_text;  // "struct Toggle with 1 element"
};

// Reads a record in object or array form; `fields` in member order.
// Object form: unknown names skipped, a member met twice fails, then the first missing required
// member (in member order) fails. Array form: elements by position; too few fail with the
// record's length text, too many with "fewer elements in array" (an argument) or as trailing
// characters (a stored text). The first failure ends the reading.
Result<void> read_record(const Node& value, Mode mode, const RecordShape& shape, std::span<const FieldReader> fields);

// Parses a stored text and reads it as T (white space around it allowed, nothing else).
template <class T>
Result<T> read_stored_text(std::string_view text) {
  auto node = parse(text);
  if (!node) return tl::unexpected(node.error());
  return ValueReader<T>::read(*node, Mode::kStoredText);
}

}  // namespace quolm::json
