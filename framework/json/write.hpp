#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Compact JSON with a fixed member order: no white space; '"' and '\\' escaped; \b \t \n \f \r;
// other characters below U+0020 as \u00xx (lower case); everything else, '/' and non-ASCII
// included, as it is.
namespace quolm::json {

void append_string(std::string& out, std::string_view text);

class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& boolean(bool v);
  Writer& number(std::uint64_t v);
  Writer& number(std::int64_t v);
  Writer& null();
  // Inserts already-written JSON as one value.
  Writer& raw(std::string_view json);

  Writer& value(std::string_view text) { return string(text); }
  Writer& value(const std::string& text) { return string(text); }
  Writer& value(const char* text) { return string(text); }
  Writer& value(bool v) { return boolean(v); }
  Writer& value(std::uint8_t v) { return number(static_cast<std::uint64_t>(v)); }
  Writer& value(std::uint16_t v) { return number(static_cast<std::uint64_t>(v)); }
  Writer& value(std::uint32_t v) { return number(static_cast<std::uint64_t>(v)); }
  Writer& value(std::uint64_t v) { return number(v); }
  Writer& value(std::int32_t v) { return number(static_cast<std::int64_t>(v)); }
  Writer& value(std::int64_t v) { return number(v); }
  template <class T>
  Writer& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  template <class T>
  Writer& value(const std::vector<T>& items) {
    begin_array();
    for (const auto& item : items) value(item);
    return end_array();
  }

  template <class T>
  Writer& member(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();

  std::string out_;
  std::vector<bool> has_items_;  // per open container
  bool after_key_ = false;
};

}  // namespace quolm::json
