/*
 * Reads the built-in value types and whole records out of a parsed Node, and words every failure
 * they give. describe renders the value that was found, and the invalid_* helpers put it beside
 * what was expected under a ReadCode. read_record walks an object or an array and hands each part
 * to the matching FieldReader, which stores its result at once. A record whose reading failed may
 * therefore be partly filled.
 */
#include "framework/json/read.hpp"

#include "framework/json/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

namespace quolm::json {
namespace {

void append_debug_char(std::string& out, std::uint32_t cp) {
  switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
    out += fmt::format("\\u{{{:x}}}", cp);
    return;
  }
  utf8::append(out, cp);  // printable: as it is
}

// A quoted, escaped literal of a (valid UTF-8) text.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    i += utf8::decode(s, i, cp);
    append_debug_char(out, cp);
  }
  out += '"';
  return out;
}

// Shortest round-trip digits written out without an exponent ("100", "0.001",
// "18446744073709552000"), then ".0" when no decimal point shows.
std::string float_text(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return fmt::format("{}", d);
  std::string sci(buf, end);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  // The exponent carries its sign, as in "+02" or "-03", and stoi accepts both.
  const int exponent = std::stoi(sci.substr(e + 1));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  // digits = d0 d1 d2 ... with the decimal point after d0, shifted by the exponent.
  const int point = 1 + exponent;
  // Three cases by where the point falls. 0.001 is "1e-03": point is -2, so "0." gets two zeros
  // and then "1". 100 is "1e+02": point is 3 with one digit, so two zeros follow it. 12.5 is
  // "1.25e+01": point is 2 and splits "125" into "12.5".
  std::string text;
  if (point <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    text = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    text = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  text = sign + text;
  // Whole numbers alone get here without a point; the ".0" keeps them apart from integers in the
  // message.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe(const Node& value) {
  switch (value.kind) {
    case Node::Kind::kNull: return "null";
    case Node::Kind::kBool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::kUnsigned: return fmt::format("integer `{}`", value.unsigned_value);
    case Node::Kind::kSigned: return fmt::format("integer `{}`", value.signed_value);
    case Node::Kind::kFloat: return fmt::format("floating point `{}`", float_text(value.float_value));
    case Node::Kind::kString: return "string " + quoted(value.string);
    case Node::Kind::kArray: return "sequence";
    case Node::Kind::kObject: return "map";
  }
  return "null";
}

tl::unexpected<Error> invalid_type(const Node& found, std::string_view expected) {
  return fail(ReadCode::kInvalidType, fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

// For a value of the right kind but outside the range: 300 read as a std::uint8_t gives "invalid
// value: integer `300`, expected u8".
tl::unexpected<Error> invalid_value(const Node& found, std::string_view expected) {
  return fail(ReadCode::kInvalidValue, fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

tl::unexpected<Error> invalid_length(std::size_t length, std::string_view expected) {
  return fail(ReadCode::kInvalidLength, fmt::format("invalid length {}, expected {}", length, expected));
}

tl::unexpected<Error> missing_field(std::string_view name) {
  return fail(ReadCode::kMissingField, fmt::format("missing field `{}`", name));
}

tl::unexpected<Error> duplicate_field(std::string_view name) {
  return fail(ReadCode::kDuplicateField, fmt::format("duplicate field `{}`", name));
}

Result<std::string> ValueReader<std::string>::read(const Node& value, Mode) {
  if (value.kind != Node::Kind::kString) return invalid_type(value, "a string");
  return value.string;
}

Result<bool> ValueReader<bool>::read(const Node& value, Mode) {
  if (value.kind != Node::Kind::kBool) return invalid_type(value, "a boolean");
  return value.boolean;
}

Result<void> read_record(const Node& value, Mode mode, const RecordShape& shape, std::span<const FieldReader> fields) {
  if (value.kind == Node::Kind::kObject) {
    // One flag per field, used twice: to catch a repeated member and, after the loop, to find the
    // absent ones.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [name, member] : value.members) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != name) continue;
        // Tested before the read, so a repeat fails without overwriting the value already stored.
        if (seen[i]) return duplicate_field(fields[i].name);
        seen[i] = true;
        if (auto r = fields[i].read(member); !r) return r;
        break;
      }
    }
    // Runs once all members are read, so a bad or repeated member is reported ahead of a missing
    // one. An absent optional field leaves its target as it was.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) return missing_field(fields[i].name);
    }
    return {};
  }
  if (value.kind == Node::Kind::kArray) {
    // Shared by all elements: a packed array's element is built here, so a field's reader must not
    // keep a reference to it.
    Node scratch;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // `required` plays no part here: position is all that names a field, so optional ones need
      // an element too, if only null. With one element for two fields, i is 1 and the text says
      // "invalid length 1".
      if (i >= value.length()) return invalid_length(i, shape.length_text);
      if (auto r = fields[i].read(value.element(i, scratch)); !r) return r;
    }
    // Checked after the fields, so a bad element is reported before surplus ones.
    if (value.length() > fields.size()) {
      if (mode == Mode::kStoredText) return fail(ReadCode::kTrailing, "trailing characters");
      return invalid_length(value.length(), "fewer elements in array");
    }
    return {};
  }
  return invalid_type(value, shape.expecting);
}

}  // namespace quolm::json
