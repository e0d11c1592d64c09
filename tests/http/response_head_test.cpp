/*
 * Feeds header lines one at a time to a collector and checks which fields remain and what each
 * line was taken for. The collector carries state from line to line, so order matters: a status
 * line starts the fields afresh, and a line that begins with a blank extends the field before it.
 */
#include "custom-plugins/http/response_head.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quolm::http {
namespace {

using Line = ResponseHeadLines::Line;

TEST(ResponseHeadLines, KeepsTheLastResponsesFieldsAsThePageSeesThem) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<HeaderPair> want;
  };
  // In the folding case "a", " b" and "\tc " become "a b c": each break with its leading blank
  // turns into one space. The X-Forged entry is a single line with a break inside; it is dropped
  // whole, so no set-cookie field appears.
  const Case cases[] = {
      {"names lower-cased, values trimmed",
       {"HTTP/1.1 200 OK\r\n", "Content-Type: \t text/plain \r\n", "X-A:b\n", "\r\n"},
       {{"content-type", "text/plain"}, {"x-a", "b"}}},
      {"an interim response's fields go",
       {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "X-Late: 2\r\n", "\r\n"},
       {{"x-late", "2"}}},
      {"folded lines join the field before them",
       {"HTTP/1.1 200 OK\r\n", "X-Long: a\r\n", " b\r\n", "\tc \r\n", "\r\n"},
       {{"x-long", "a b c"}}},
      {"a line whose name is no field name is dropped",
       {"HTTP/1.1 200 OK\r\n", "bad name: x\r\n", "(x): y\r\n", ": empty\r\n", "no colon\r\n",
        "X-Forged\r\nSet-Cookie: z\r\n", "Ok: 1\r\n"},
       {{"ok", "1"}}},
      {"a continuation before any field is dropped", {"HTTP/2 200\r\n", " orphan\r\n", "A: 1\r\n"}, {{"a", "1"}}},
      {"an empty line changes nothing", {"HTTP/2 200\r\n", "A: 1\r\n", ""}, {{"a", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseHeadLines head;
    for (const auto& line : c.lines) head.take(line);
    EXPECT_EQ(head.fields(), c.want);
  }
}

TEST(ResponseHeadLines, SaysWhatEachLineWas) {
  ResponseHeadLines head;
  EXPECT_EQ(head.take("HTTP/1.1 204 No Content\r\n"), Line::kStatus);
  EXPECT_EQ(head.take("A: 1\r\n"), Line::kField);
  // A continuation counts as a field line because it changes the field above it.
  EXPECT_EQ(head.take(" more\r\n"), Line::kField);
  EXPECT_EQ(head.take("not a field\r\n"), Line::kDropped);
  EXPECT_EQ(head.take("\r\n"), Line::kEnd);
  EXPECT_EQ(head.take("\n"), Line::kEnd);
  head.clear();
  EXPECT_TRUE(head.fields().empty());
}

}  // namespace
}  // namespace quolm::http
