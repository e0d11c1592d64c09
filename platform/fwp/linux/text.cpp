// GUID and UTF-16 text helpers of the stand-in engine.
#include "platform/fwp/linux/store.hpp"

#include <quolm/fwp/standin.hpp>

#include <cstdio>

namespace quolm::fwp::standin {

std::string guid_to_string(const GUID& guid) {
  // The text is 38 characters (32 digits, 4 dashes, 2 braces) plus the NUL, so 40 bytes hold it.
  // The first two bytes of Data4 form the fourth group, the other six the last.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

// Gives -1 for a non-digit, because 0 is a valid digit value; read_hex tests for the negative.
int detail::hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Reads `digits` hex digits at `pos`; false when one is not a hex digit.
bool read_hex(const std::string& text, std::size_t pos, int digits, std::uint64_t& out) {
  // Cleared on entry because guid_from_string passes the same variable for each field.
  out = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = detail::hex_digit(text[pos + static_cast<std::size_t>(i)]);
    if (d < 0) return false;
    // The most significant digit comes first: "1F" gives 1, then 1 * 16 + 15 = 31.
    out = (out << 4) | static_cast<std::uint64_t>(d);
  }
  return true;
}

}  // namespace

// The length is tested before any fixed index is used, so positions up to 37 exist in all that
// follows. Lower-case digits are accepted too, though guid_to_string writes upper case.
std::optional<GUID> guid_from_string(const std::string& text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  GUID guid{};
  std::uint64_t v = 0;
  if (!read_hex(text, 1, 8, v)) return std::nullopt;
  guid.Data1 = static_cast<std::uint32_t>(v);
  if (!read_hex(text, 10, 4, v)) return std::nullopt;
  guid.Data2 = static_cast<std::uint16_t>(v);
  if (!read_hex(text, 15, 4, v)) return std::nullopt;
  guid.Data3 = static_cast<std::uint16_t>(v);
  // The pairs at 20 and 22 stand before the dash at 24, the other six after it; the last ends at
  // 36, just before the closing brace.
  const std::size_t byte_pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!read_hex(text, byte_pos[i], 2, v)) return std::nullopt;
    guid.Data4[i] = static_cast<std::uint8_t>(v);
  }
  return guid;
}

std::u16string utf16(const std::string& utf8_text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < utf8_text.size()) {
    const auto c = static_cast<unsigned char>(utf8_text[i]);
    std::uint32_t cp = c;
    int extra = 0;
    // Tested from the highest lead byte down, since 0xF0 also passes the two lower tests.
    if (c >= 0xF0) {
      cp = c & 0x07u;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0Fu;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1Fu;
      extra = 1;
    }
    ++i;
    for (int k = 0; k < extra && i < utf8_text.size(); ++k, ++i) {
      // Each following byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
      cp = (cp << 6) | (static_cast<unsigned char>(utf8_text[i]) & 0x3Fu);
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
      // give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::optional<std::string> utf8(const std::u16string& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      // Reverses the split in utf16: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      // Skips the low half, which the next round would otherwise reject as unpaired.
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace quolm::fwp::standin
