#pragma once

#include <string_view>
#include <vector>

#include "custom-plugins/http/records.hpp"

namespace quolm::http {

// The header lines of a response head as curl hands them over, one line at a time with its
// line ending. A status line starts the block afresh (an interim or redirect response's fields
// go), a line starting with white space continues the field before it, and a line whose name
// is no field name is dropped: it never reaches the page. Names come lower-cased, values
// without surrounding white space or line ending. Thread: one at a time.
class ResponseHeadLines {
 public:
  enum class Line { kStatus, kEnd, kField, kDropped };

  // Reads one line and says what it was; kEnd is the blank line closing a head.
  Line take(std::string_view line);

  // The fields since the last status line, in arrival order.
  const std::vector<HeaderPair>& fields() const { return fields_; }
  void clear() { fields_.clear(); }

 private:
  std::vector<HeaderPair> fields_;
};

}  // namespace quolm::http
