// Any text through the JSON reading layer: a tree or a failure; a tree written out compactly
// parses back to the same tree; every record reader gives a record or a failure text in both
// modes; a stored record written out reads back equal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "custom-plugins/http/records.hpp"
#include "framework/json/node.hpp"
#include "framework/json/read.hpp"
#include "framework/json/write.hpp"
#include "proto/json_forms.hpp"
#include "src/secure_storage/records.hpp"

namespace {

using quolm::json::Mode;
using quolm::json::Node;
using quolm::json::Writer;

// Recurses once per nesting level and writes items and members in the order the node holds them.
// That order matters, because same() compares the reparsed tree position by position.
void write_node(Writer& out, const Node& node) {
  switch (node.kind) {
    case Node::Kind::kNull: out.null(); break;
    case Node::Kind::kBool: out.boolean(node.boolean); break;
    case Node::Kind::kUnsigned: out.number(node.unsigned_value); break;
    case Node::Kind::kSigned: out.number(node.signed_value); break;
    case Node::Kind::kFloat: {
      // Shortest form that reads back to the same double, kept floating point.
      std::string text = fmt::format("{}", node.float_value);
      // A double such as 1.0 can format as "1", which would read back as an integer kind and fail
      // same(); the suffix makes it "1.0". Text like "1e+20" already has an 'e' and stays as it
      // is. An infinity would become "inf.0", which is not JSON, so callers check all_finite()
      // first.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      out.raw(text);
      break;
    }
    case Node::Kind::kString: out.string(node.string); break;
    case Node::Kind::kArray:
      out.begin_array();
      for (const auto& item : node.items) write_node(out, item);
      out.end_array();
      break;
    case Node::Kind::kObject:
      out.begin_object();
      for (const auto& [name, value] : node.members) {
        out.key(name);
        write_node(out, value);
      }
      out.end_object();
      break;
  }
}

// Decides whether a tree may go to write_node(), since JSON has no spelling for infinity or NaN.
// One such number at any depth makes the whole tree false.
bool all_finite(const Node& node) {
  if (node.kind == Node::Kind::kFloat) return std::isfinite(node.float_value);
  for (const auto& item : node.items) {
    if (!all_finite(item)) return false;
  }
  for (const auto& member : node.members) {
    if (!all_finite(member.second)) return false;
  }
  return true;
}

// Stricter than comparing JSON values: an unsigned 1 and a signed 1 differ by kind, and objects
// with the same members in another order are unequal.
bool same(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Node::Kind::kNull: return true;
    case Node::Kind::kBool: return a.boolean == b.boolean;
    case Node::Kind::kUnsigned: return a.unsigned_value == b.unsigned_value;
    case Node::Kind::kSigned: return a.signed_value == b.signed_value;
    case Node::Kind::kFloat:
      // 0.0 == -0.0 holds for doubles, so the sign bit is compared as well to notice a minus sign
      // lost in writing or reading.
      return a.float_value == b.float_value && std::signbit(a.float_value) == std::signbit(b.float_value);
    case Node::Kind::kString: return a.string == b.string;
    case Node::Kind::kArray:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!same(a.items[i], b.items[i])) return false;
      }
      return true;
    case Node::Kind::kObject:
      if (a.members.size() != b.members.size()) return false;
      for (std::size_t i = 0; i < a.members.size(); ++i) {
        if (a.members[i].first != b.members[i].first || !same(a.members[i].second, b.members[i].second)) return false;
      }
      return true;
  }
  return false;
}

// Calls abort() instead of using assert(), so the checks still run in builds that define NDEBUG,
// and the fuzzer sees a failure as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// A refusal is a normal outcome in either mode, as the tree rarely fits T; what must hold is that
// the refusal carries a text.
template <class T>
void read_both_modes(const Node& node) {
  for (const Mode mode : {Mode::kStoredText, Mode::kArgument}) {
    auto record = quolm::json::read_value<T>(node, mode);
    if (!record) check(!record.error().message.empty());
  }
}

template <class... T>
void read_all(const Node& node) {
  (read_both_modes<T>(node), ...);
}

// The input is not compared with the written text, since it may differ in spacing or form. The
// comparison starts from the first record: writing and reading it must give an equal record, and
// writing that one must give the same text again.
template <class Record, class Parse, class Serialize>
void stored_round_trip(std::string_view text, Parse parse, Serialize serialize) {
  auto first = parse(text);
  if (!first) return;
  const std::string written = serialize(*first);
  auto again = parse(written);
  // has_value() comes first so that a failed second parse aborts through check() and is never
  // dereferenced.
  check(again.has_value() && *again == *first && serialize(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ss = quolm::secure_storage;
  namespace proto = quolm::proto;
  namespace http = quolm::http;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto node = quolm::json::parse(text);
  if (node) {
    (void)quolm::json::describe(*node);
    // Skips only the write-and-reparse part for trees with a non-finite number; the nlohmann
    // conversion and the record readers below still run on them.
    if (all_finite(*node)) {
      Writer out;
      write_node(out, *node);
      auto again = quolm::json::parse(out.text());
      check(again.has_value() && same(*node, *again));
      Writer rewritten;
      write_node(rewritten, *again);
      // Equal trees must also give identical text, which catches a difference that same() does not
      // look at.
      check(rewritten.text() == out.text());
    }
    // nlohmann's form keeps one member per name, in name order: stable after one pass.
    const auto value = quolm::json::to_nlohmann(*node);
    check(quolm::json::to_nlohmann(quolm::json::from_nlohmann(value)) == value);

    // Every type is tried on whatever the root node is, so for a given input most of these reads
    // are expected to end in a refusal.
    read_all<std::string, bool, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, std::int32_t,
             std::int64_t, std::optional<std::uint32_t>, std::vector<std::string>>(*node);
    read_all<proto::KeyPair, proto::LocationInfo, proto::WireGuardConfiguration, proto::OptionalConfiguration,
             proto::UpdateConfigPrivateKeyRequest, proto::Toggle>(*node);
    read_all<ss::IpsSlice, ss::AccountInformation, ss::KeySlice, ss::SelectedLocation, ss::WireGuardDefaultConfig>(
        *node);
    read_all<http::BasicAuth, http::ProxyConfig, http::UrlOrConfig, http::Proxy, http::HeaderPair, http::Url,
             http::ClientConfig>(*node);
  } else {
    // A parse failure has to say where it happened; a message without this phrase aborts, even if
    // the refusal itself is right.
    check(node.error().message.find(" at line ") != std::string::npos);
  }
  (void)quolm::json::parse_value(text);

  // These take the raw text, not the node, and run even when the parse above failed, so the
  // stored-record parsers also meet malformed input.
  stored_round_trip<ss::AccountInformation>(text, ss::parse_account_information, ss::serialize_account_information);
  stored_round_trip<ss::WireGuardDefaultConfig>(text, ss::parse_wireguard_default_config,
                                                ss::serialize_wireguard_default_config);
  return 0;
}
