/*
 * Checks how an HTTP response's body and status become short text. The main table gives body bytes
 * and a Content-Type and compares the UTF-8 excerpt; two smaller tests pin the charset label
 * lookup and the status text.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/ipc/logout/body_text.hpp"
#include "src/ipc/logout/revocation_client.hpp"

namespace quolm::ipc::logout {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(BodyExcerpt, DecodesByCharsetAndBomAndCutsAtScalarValues) {
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    std::string want;
  };
  // Each unit has one character of 1, 2, 3 and 4 UTF-8 bytes, 10 bytes together. The 300
  // characters kept are 75 units or 750 bytes, so a limit counted in bytes would show at once.
  const std::string mixed = repeat("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 250);  // 1000 characters
  // A byte order mark outranks the header's charset, and Latin-1 labels mean windows-1252, so 0x80
  // reads as the euro sign. A cut-off UTF-8 sequence gives one U+FFFD, but ED A0 80 gives three,
  // as A0 cannot follow ED. The bytes 3D D8 are the high surrogate D83D without its partner, hence
  // one U+FFFD before the h.
  const Case cases[] = {
      {"1000 characters, 300 kept", mixed, "application/json", repeat("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 75)},
      {"short body whole", R"({"error":"x"})", "application/json", R"({"error":"x"})"},
      {"empty", "", "text/plain", ""},
      {"unknown charset is UTF-8", "\xC3\xA9t\xC3\xA9", "text/plain; charset=x-no-such-thing", "\xC3\xA9t\xC3\xA9"},
      {"latin1 label", "caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"quoted charset", "caf\xE9", "text/plain;charset=\"latin1\"", "caf\xC3\xA9"},
      {"charset among parameters", "caf\xE9", "text/plain; format=flowed; Charset = windows-1252 ", "caf\xC3\xA9"},
      {"UTF-8 BOM removed", "\xEF\xBB\xBFok", "text/plain; charset=latin1", "ok"},
      {"UTF-16LE BOM wins", std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=utf-8", "hi"},
      {"UTF-16BE BOM", std::string("\xFE\xFF\0h\0i", 6), "", "hi"},
      {"UTF-16 label without BOM", std::string("h\0i\0", 4), "text/plain; charset=utf-16", "hi"},
      {"UTF-16 odd tail", std::string("h\0i", 3), "text/plain; charset=utf-16le", "h\xEF\xBF\xBD"},
      {"UTF-16 lone surrogate", std::string("\x3D\xD8h\0", 4), "text/plain; charset=utf-16le",
       "\xEF\xBF\xBDh"},
      {"malformed UTF-8", "a\xFF" "b\xE2\x82" "c\xF0\x9F\x98", "", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD"},
      {"surrogate in UTF-8", "\xED\xA0\x80", "", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"replacement encoding", "anything", "text/html; charset=iso-2022-kr", "\xEF\xBF\xBD"},
      {"legacy through iconv", "\xCF\xF0\xE8\xE2\xE5\xF2", "text/plain; charset=windows-1251",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"shift_jis", "\x82\xA0", "text/plain; charset=sjis", "\xE3\x81\x82"},
      {"300 replacement characters counted", std::string(400, '\xFF'), "", repeat("\xEF\xBF\xBD", 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_excerpt(c.body, c.content_type), c.want);
  }
}

TEST(BodyExcerpt, LabelsAreMatchedWithoutCaseOrSurroundingSpace) {
  EXPECT_EQ(encoding_for_label(" UTF8 "), "UTF-8");
  EXPECT_EQ(encoding_for_label("Latin1"), "windows-1252");
  EXPECT_EQ(encoding_for_label("x-user-defined"), "x-user-defined");
  // A label that names no known encoding gives nullopt; body_excerpt then reads the body as UTF-8,
  // as the unknown charset row above shows.
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
  EXPECT_EQ(encoding_for_label(""), std::nullopt);
  EXPECT_EQ(charset_of("application/json"), std::nullopt);
}

TEST(StatusText, ReasonPhraseOrUnknown) {
  EXPECT_EQ(status_text(204), "204 No Content");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  // A code without a known phrase keeps its number, so the log can still tell such answers apart.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace quolm::ipc::logout
