/*
 * Checks how JSON text becomes C++ records and how values become JSON text again. Most record
 * tests send one text down two paths: straight from stored text to a record, and through a parsed
 * argument value and a Node to the same record. The local ValueReader specializations supply the
 * records that both paths fill. Later tests compare byte arrays held packed with the same arrays
 * parsed element by element, and pin the bound on argument values. The last ones cover the writer,
 * the command argument helpers and the wording for floating point values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/args.hpp"
#include "framework/json/node.hpp"
#include "framework/json/read.hpp"
#include "framework/json/write.hpp"

namespace quolm::json {

// A record shaped like the stored ones: every member kind, a nested record, optionals.
struct Inner {
  std::string country;
  std::string city;
};

// The four optional members may be null, and in the object form they may also be left out. The
// others must be present, except that this is also decided per form: the array form wants a place
// for all eight.
struct Sample {
  std::string name;
  std::optional<std::string> token;
  // The narrow type is what makes 255 read and 256 fail with "expected u8"; the port below has the
  // same edge at 4294967295.
  std::uint8_t mask = 0;
  std::uint32_t port = 0;
  bool active = false;
  std::vector<std::string> dns;
  std::optional<Inner> place;
  std::optional<std::int32_t> mtu;
};

// read_value and read_stored_text find a record's reader through this template, so the
// specialization has to stand before the first use. Sample's reader reaches this one through its
// `place` member.
template <>
struct ValueReader<Inner> {
  static Result<Inner> read(const Node& value, Mode mode) {
    Inner out;
    // Each entry is tied to a member of `out`, so `out` must be declared first and outlive the
    // table. The order is also the order of the array form: ["SE","Malmo"] puts "SE" in country.
    const FieldReader fields[] = {field("country", out.country, mode), field("city", out.city, mode)};
    // The first text is used when the value is of the wrong kind, the second when an array has the
    // wrong length, as in "invalid length 1, expected struct Inner with 2 elements".
    if (auto r = read_record(value, mode, {"struct Inner", "struct Inner with 2 elements"}, fields); !r) {
      return tl::unexpected(r.error());
    }
    return out;
  }
};

template <>
struct ValueReader<Sample> {
  // A failure in any member ends the read with that member's own text. The half-filled record is
  // dropped, so a caller gets a whole Sample or an error.
  static Result<Sample> read(const Node& value, Mode mode) {
    Sample out;
    // The order here must match the array form and decides which missing member is named first:
    // with both name and mask absent, the text says `name`.
    const FieldReader fields[] = {field("name", out.name, mode),   field("token", out.token, mode),
                                  field("mask", out.mask, mode),   field("port", out.port, mode),
                                  field("active", out.active, mode), field("dns", out.dns, mode),
                                  field("place", out.place, mode), field("mtu", out.mtu, mode)};
    // The count in the second text is written by hand, so adding or removing a member means
    // changing it together with the table above.
    if (auto r = read_record(value, mode, {"struct Sample", "struct Sample with 8 elements"}, fields); !r) {
      return tl::unexpected(r.error());
    }
    return out;
  }
};

namespace {

// The port is above 65535 to show that it is read as 32 bits, not 16. The token is an explicit
// null while mtu is left out, so both ways of having no value are covered.
constexpr std::string_view kValid =
    R"({"name":"a","token":null,"mask":24,"port":70000,"active":true,"dns":["1.1.1.1"],"place":{"country":"SE","city":"Malmo"}})";

// Goes from text to record in one step, so syntax failures and record failures come back through
// the same error.
std::string read_stored_error(std::string_view text) {
  auto r = read_stored_text<Sample>(text);
  return r ? std::string("ok") : r.error().message;
}

// Parses first and reads the record second. The "parse: " prefix keeps the two stages apart: an
// expected text without it proves that the input was parsed and that the record reader refused it.
std::string read_arg_error(std::string_view text) {
  auto parsed = parse_value(text);
  if (!parsed) return "parse: " + parsed.error().message;
  auto r = read_value<Sample>(from_nlohmann(*parsed), Mode::kArgument);
  return r ? std::string("ok") : r.error().message;
}

// Both forms must give the same record, so one set of checks runs over the two results.
TEST(JsonRecordReader, ReadsObjectAndArrayFormsAlike) {
  auto object = read_stored_text<Sample>(kValid);
  ASSERT_TRUE(object) << object.error().message;
  // The array form has no names, so the absent mtu needs a null in the eighth place; leaving it
  // out would be a length error.
  auto array = read_stored_text<Sample>(R"(["a",null,24,70000,true,["1.1.1.1"],["SE","Malmo"],null])");
  ASSERT_TRUE(array) << array.error().message;
  // The pointers refer into the two results, which live to the end of the test.
  for (const Sample* s : {&*object, &*array}) {
    EXPECT_EQ(s->name, "a");
    EXPECT_FALSE(s->token);
    EXPECT_EQ(s->mask, 24);
    EXPECT_EQ(s->port, 70000u);
    EXPECT_TRUE(s->active);
    EXPECT_EQ(s->dns, std::vector<std::string>{"1.1.1.1"});
    ASSERT_TRUE(s->place);
    EXPECT_EQ(s->place->city, "Malmo");
    EXPECT_FALSE(s->mtu);
  }
}

// One input with the outcome of each path. The two texts are given separately because repeated
// members, member order and overlong arrays are reported differently.
struct Case {
  const char* name;
  std::string input;
  std::string stored;    // failure text reading the stored text ("ok" when it reads)
  std::string argument;  // failure text reading it as a command argument
};

// The texts are compared whole, so a change of wording in the readers shows up here. Most rows
// agree in both modes; the rows that differ show where the argument path has already lost the
// text's order or its repeated names.
TEST(JsonRecordReader, FailureTextsInBothModes) {
  // Holds the required members without the braces, so a row can append its own member. It already
  // has a mask: appending "mask":256 is a repeated name to the stored path, while the argument
  // path keeps the 256 and fails on its range.
  const std::string base = R"("name":"a","mask":1,"port":2,"active":false,"dns":[])";
  const std::vector<Case> cases = {
      {"string where a record is", R"("x")", "invalid type: string \"x\", expected struct Sample",
       "invalid type: string \"x\", expected struct Sample"},
      {"null where a record is", "null", "invalid type: null, expected struct Sample",
       "invalid type: null, expected struct Sample"},
      {"u8 over range", "{" + base + R"(,"mask":256})", "duplicate field `mask`", "invalid value: integer `256`, expected u8"},
      {"u8 at 255", R"({"name":"a","mask":255,"port":2,"active":false,"dns":[]})", "ok", "ok"},
      {"u8 negative", R"({"name":"a","mask":-1,"port":2,"active":false,"dns":[]})",
       "invalid value: integer `-1`, expected u8", "invalid value: integer `-1`, expected u8"},
      {"u32 over range", R"({"name":"a","mask":1,"port":4294967296,"active":false,"dns":[]})",
       "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected u32"},
      {"whole float", R"({"name":"a","mask":1,"port":5.0,"active":false,"dns":[]})",
       "invalid type: floating point `5.0`, expected u32", "invalid type: floating point `5.0`, expected u32"},
      {"exponent", R"({"name":"a","mask":1,"port":1e2,"active":false,"dns":[]})",
       "invalid type: floating point `100.0`, expected u32", "invalid type: floating point `100.0`, expected u32"},
      {"minus zero", R"({"name":"a","mask":1,"port":-0,"active":false,"dns":[]})",
       "invalid type: floating point `-0.0`, expected u32", "invalid type: floating point `-0.0`, expected u32"},
      {"beyond 64 bits", R"({"name":"a","mask":1,"port":18446744073709551616,"active":false,"dns":[]})",
       "invalid type: floating point `18446744073709552000.0`, expected u32",
       "invalid type: floating point `18446744073709552000.0`, expected u32"},
      {"digits as string", R"({"name":"a","mask":1,"port":"5","active":false,"dns":[]})",
       "invalid type: string \"5\", expected u32", "invalid type: string \"5\", expected u32"},
      {"bool as number", R"({"name":"a","mask":1,"port":2,"active":1,"dns":[]})",
       "invalid type: integer `1`, expected a boolean", "invalid type: integer `1`, expected a boolean"},
      {"list null", R"({"name":"a","mask":1,"port":2,"active":false,"dns":null})",
       "invalid type: null, expected a sequence", "invalid type: null, expected a sequence"},
      {"list element", R"({"name":"a","mask":1,"port":2,"active":false,"dns":["x",true]})",
       "invalid type: boolean `true`, expected a string", "invalid type: boolean `true`, expected a string"},
      {"i32 over range", "{" + base + R"(,"mtu":2147483648})", "invalid value: integer `2147483648`, expected i32",
       "invalid value: integer `2147483648`, expected i32"},
      {"i32 under range", "{" + base + R"(,"mtu":-2147483649})", "invalid value: integer `-2147483649`, expected i32",
       "invalid value: integer `-2147483649`, expected i32"},
      {"i32 at both ends", "{" + base + R"(,"mtu":-2147483648})", "ok", "ok"},
      {"map where text is", R"({"name":{},"mask":1,"port":2,"active":false,"dns":[]})",
       "invalid type: map, expected a string", "invalid type: map, expected a string"},
      {"sequence where text is", R"({"name":[],"mask":1,"port":2,"active":false,"dns":[]})",
       "invalid type: sequence, expected a string", "invalid type: sequence, expected a string"},
      {"escaped string description", R"({"name":"a\n\"b\u0001","mask":1,"port":2,"active":false,"dns":[],"token":7})",
       "invalid type: integer `7`, expected a string", "invalid type: integer `7`, expected a string"},
      {"missing members in member order", R"({"dns":[],"active":true})", "missing field `name`", "missing field `name`"},
      {"nested missing member", "{" + base + R"(,"place":{"country":"SE"}})", "missing field `city`", "missing field `city`"},
      {"nested wrong kind", "{" + base + R"(,"place":5})", "invalid type: integer `5`, expected struct Inner",
       "invalid type: integer `5`, expected struct Inner"},
      {"unknown members skipped", "{" + base + R"(,"Name":{"x":[1,2]},"extra":null})", "ok", "ok"},
      {"optional null and absent", "{" + base + R"(,"token":null,"place":null})", "ok", "ok"},
      // Text order vs name order: "port" comes first in the text, "dns" sorts first.
      {"first failure by order", R"({"port":"x","dns":5,"name":"a","mask":1,"active":true})",
       "invalid type: string \"x\", expected u32", "invalid type: integer `5`, expected a sequence"},
      // A repeated member fails in a stored text; an argument keeps the last value.
      {"repeated member", "{" + base + R"(,"name":"b"})", "duplicate field `name`", "ok"},
      {"array too short", R"(["a",null,1,2])", "invalid length 4, expected struct Sample with 8 elements",
       "invalid length 4, expected struct Sample with 8 elements"},
      {"array too long", R"(["a",null,1,2,true,[],null,null,0])", "trailing characters", "invalid length 9, expected fewer elements in array"},
      {"array optional left out", R"(["a",null,1,2,true,[],null])", "invalid length 7, expected struct Sample with 8 elements",
       "invalid length 7, expected struct Sample with 8 elements"},
      {"nested array short", "{" + base + R"(,"place":["SE"]})", "invalid length 1, expected struct Inner with 2 elements",
       "invalid length 1, expected struct Inner with 2 elements"},
      {"value error before missing", R"({"mask":300})", "invalid value: integer `300`, expected u8",
       "invalid value: integer `300`, expected u8"},
  };
  // Each row runs down both paths, and the trace names the row when one of them fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_stored_error(c.input), c.stored);
    EXPECT_EQ(read_arg_error(c.input), c.argument);
  }
}

// Only part of each message is compared, so the rest of its wording is left open here.
TEST(JsonRecordReader, StoredTextSyntaxRules) {
  const std::string ok = R"({"name":"a","mask":1,"port":2,"active":false,"dns":[]})";
  // Space, tab, carriage return and line feed are accepted around the value.
  EXPECT_EQ(read_stored_error(" \t\r\n" + ok + "\n"), "ok");
  // Exactly one value may stand in the text: a second one, even an empty object, is an error
  // although the first was complete.
  EXPECT_NE(read_stored_error(ok + " {}").find("trailing characters"), std::string::npos);
  EXPECT_NE(read_stored_error(ok + ",").find("trailing characters"), std::string::npos);
  // The comma is reported although required members are missing too, because the syntax failure is
  // met before the end of the object.
  EXPECT_NE(read_stored_error(R"({"name":"a",})").find("trailing comma"), std::string::npos);
  EXPECT_NE(read_stored_error("").find("EOF while parsing a value"), std::string::npos);
  // The byte 0xFF cannot occur in UTF-8, so the string is refused instead of being passed on as it
  // is.
  EXPECT_NE(read_stored_error("{\"name\":\"\xff\"}").find("invalid unicode"), std::string::npos);
}

// The limit counts open arrays: 128 brackets parse, and the 129th is refused with its own code, so
// a caller can tell depth from bad syntax.
TEST(JsonParser, DepthLimitIs128) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().code, static_cast<int>(ParseCode::kRecursionLimit));
  EXPECT_NE(deep.error().message.find("recursion limit exceeded"), std::string::npos);
  // Overlong input fails cleanly instead of exhausting the stack.
  EXPECT_FALSE(parse(std::string(100000, '[')));
}

// The kind follows from how the number is written and whether it fits. Whole numbers without a
// sign are unsigned up to 18446744073709551615, negative ones are signed down to
// -9223372036854775808, and one step past either end becomes a float. A point or an exponent makes
// a float even of a whole value.
TEST(JsonParser, NumbersKeepTheirWrittenKind) {
  struct NumberCase {
    const char* text;
    Node::Kind kind;
  };
  // Minus zero is a float because an integer has no way to keep its sign.
  const NumberCase cases[] = {
      {"0", Node::Kind::kUnsigned},  {"18446744073709551615", Node::Kind::kUnsigned},
      {"-1", Node::Kind::kSigned},   {"-9223372036854775808", Node::Kind::kSigned},
      {"-0", Node::Kind::kFloat},    {"5.0", Node::Kind::kFloat},
      {"1e2", Node::Kind::kFloat},   {"18446744073709551616", Node::Kind::kFloat},
      {"-9223372036854775809", Node::Kind::kFloat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto n = parse(c.text);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, c.kind);
  }
  // The first seven break the JSON grammar. The last one is well formed but larger than a double
  // can hold, and is refused rather than turned into infinity.
  for (const char* bad : {"01", "1.", ".5", "-", "1e", "+1", "NaN", "1e400"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse(bad));
  }
}

// The second "a" replaces the first without an error, which is why a repeated member reads "ok" as
// an argument. Minus zero has to stay a float here as well, or the two paths would describe it
// differently.
TEST(JsonParser, ArgumentValueKeepsLastOfRepeatedNames) {
  auto v = parse_value(R"({"a":1,"a":2,"b":-0})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
  EXPECT_TRUE((*v)["b"].is_number_float());
}

// An argument's array of integers 0 to 255 is held packed (one byte each); every reader must
// see in it what it sees in the same text parsed element by element, failures included.
TEST(JsonParser, PackedByteArraysReadLikeTheirElements) {
  // Turns any result into one string, so a value, an empty optional and a failure can all be
  // compared with a plain equality. The `requires` branch is taken only when the value is itself
  // an optional; it then prints the inner value or "none".
  const auto outcome = [](auto result) {
    if (!result) return "error: " + result.error().message;
    if constexpr (requires { result->has_value(); }) {
      return *result ? nlohmann::json(**result).dump() : std::string("none");
    } else {
      return nlohmann::json(*result).dump();
    }
  };
  // The element type matches the packed form here. The next reader widens each byte to 32 bits,
  // and the one after it goes through an optional.
  const auto as_bytes = [](const Node& n) { return read_value<std::vector<std::uint8_t>>(n, Mode::kArgument); };
  const auto as_words = [](const Node& n) { return read_value<std::vector<std::uint32_t>>(n, Mode::kArgument); };
  const auto as_maybe = [](const Node& n) {
    return read_value<std::optional<std::vector<std::uint8_t>>>(n, Mode::kArgument);
  };
  // Inner has two text members, so no array of numbers can be read as one. [1,2] has the right
  // length and must fail on the kind of an element, while [9] must fail on its length; the packed
  // form has to give the same text.
  const auto as_record = [](const Node& n) {
    auto r = read_value<Inner>(n, Mode::kArgument);
    return r ? Result<std::string>(r->country + "/" + r->city) : Result<std::string>(tl::unexpected(r.error()));
  };
  // `packed` says whether the argument parser should choose the byte form. For texts that do not
  // parse it is false and is not looked at.
  struct ByteCase {
    const char* text;
    bool packed;
  };
  // clang-format off
  const ByteCase cases[] = {
      {"[1,2,3]", true},    {"[ 0 ,\n255\t, 7 ]", true}, {"[9]", true},     {"[1,2]", true},
      {"[1,2,3,4]", true},  {"[256]", false},              {"[1,2,256]", false}, {"[01]", false},
      {"[1.0]", false},     {"[1e2]", false},              {"[-1]", false},     {"[1,]", false},
      {"[1 2]", false},     {"[]", false},                 {"[[1]]", false},    {"[1,\"a\"]", false},
      {"[1,2", false},      {"[1000]", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The same text goes through the argument parser, which may pack, and through the plain
    // parser, which serves as the reference.
    auto packed = parse_value(c.text);
    auto plain = parse(c.text);
    // Packing must not change what is accepted: [01], [1,], [1 2] and the unclosed [1,2 have to
    // fail in both.
    ASSERT_EQ(packed.has_value(), plain.has_value());
    if (!plain) {
      EXPECT_EQ(packed.error().message, plain.error().message);
      continue;
    }
    // Only a non-empty array made up wholly of integers from 0 to 255 is packed. [] and [1,2,256]
    // stay ordinary arrays, and so does [1.0], since a float would lose its kind as a byte.
    EXPECT_EQ(packed->is_binary(), c.packed);
    const Node read = from_nlohmann(*packed);
    // The form has to survive the step to Node, or the comparisons below would test the plain form
    // twice.
    EXPECT_EQ(read.is_packed(), c.packed);
    EXPECT_EQ(outcome(as_bytes(read)), outcome(as_bytes(*plain)));
    EXPECT_EQ(outcome(as_words(read)), outcome(as_words(*plain)));
    EXPECT_EQ(outcome(as_maybe(read)), outcome(as_maybe(*plain)));
    EXPECT_EQ(outcome(as_record(read)), outcome(as_record(*plain)));
    EXPECT_EQ(to_nlohmann(read), to_nlohmann(*plain));
    // Moves from a copy, because `packed` itself is needed again below.
    auto moved = *packed;
    EXPECT_EQ(outcome(as_bytes(from_nlohmann(std::move(moved)))), outcome(as_bytes(*plain)));
    // Kept or passed on as JSON, the value reads as the page wrote it.
    nlohmann::json kept = {{"payload", {{"body", *packed}}}};
    // The bytes sit two objects deep, so this also shows that unpacking goes down into nested
    // values. It changes `kept` in place.
    EXPECT_TRUE(unpack_bytes(kept));
    EXPECT_EQ(kept["payload"]["body"], to_nlohmann(*plain));
  }
}

// `n` elements: numbers 0 to 255, the last one `last` (a byte, or anything that unpacks them).
std::string array_text(std::size_t n, std::string_view last) {
  std::string text = "[";
  // Sizes the text in one step for n - 1 pairs of a digit and a comma, which the loop then writes
  // over. For n = 3 that is 1 + 4 characters, "[7,7,", before the last element. `n` must be at
  // least 1, or n - 1 wraps round.
  text.resize(1 + 2 * (n - 1));
  for (std::size_t i = 1; i < text.size(); i += 2) {
    text[i] = '7';
    text[i + 1] = ',';
  }
  text += last;
  text += ']';
  return text;
}

// An object of `n` members {"k":0,...}.
std::string members_text(std::size_t n) {
  std::string text = "{";
  // The members share one name, so an object built from this would keep just one. The bound must
  // therefore count members as written, not as kept.
  for (std::size_t i = 0; i < n; ++i) text += i ? ",\"k\":0" : "\"k\":0";
  return text + "}";
}

// What one invoke may cost is bounded before its values are made: every value outside a packed
// byte array counts (the root array is one), byte arrays do not.
TEST(InvokeArguments, MoreValuesThanTheBoundAreRefusedBeforeTheyAreMade) {
  // The bound is 262144, as the failure text below spells out.
  constexpr std::size_t kLimit = kMaxArgumentValues;
  struct ValueCase {
    const char* name;
    std::string text;
    bool refused;
  };
  // The root counts as one value: kLimit - 1 elements make exactly kLimit and pass, kLimit
  // elements make one more and fail. In the mixed arrays only the last element rules out packing,
  // so the numbers before it must be counted after all. The byte arrays pass at several times the
  // bound because their elements do not count.
  const ValueCase cases[] = {
      {"mixed array at the bound", array_text(kLimit - 1, "\"x\""), false},
      {"mixed array one past the bound", array_text(kLimit, "\"x\""), true},
      {"a fraction at the end, one past", array_text(kLimit, "1.5"), true},
      {"byte array four times the bound", array_text(4 * kLimit, "255"), false},
      {"byte arrays side by side", "[" + array_text(kLimit, "1") + "," + array_text(kLimit, "2") + "]", false},
      {"object members one past the bound", members_text(kLimit), true},
      {"object members at the bound", members_text(kLimit - 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_value(c.text);
    if (!c.refused) {
      EXPECT_TRUE(parsed) << parsed.error().message;
      continue;
    }
    ASSERT_FALSE(parsed);
    // A code of its own tells this refusal from a syntax error; these texts are all well formed.
    EXPECT_EQ(parsed.error().code, static_cast<int>(ParseCode::kTooManyValues));
    EXPECT_EQ(parsed.error().message, "more than 262144 values");
  }
}

// A packed byte array given back as numbers to a command that reads numbers costs a value each:
// past the bound nothing is unpacked.
TEST(InvokeArguments, UnpackingStopsAtTheBound) {
  // The total is split over two arrays, so neither passes the bound alone. For 262145 they hold
  // 131072 and 131073 elements, and n - n / 2 keeps the odd one.
  for (const std::size_t n : {kMaxArgumentValues, kMaxArgumentValues + 1}) {
    SCOPED_TRACE(n);
    nlohmann::json args = {{"a", *parse_value(array_text(n / 2, "1"))},
                           {"b", *parse_value(array_text(n - n / 2, "2"))}};
    const bool fits = n <= kMaxArgumentValues;
    EXPECT_EQ(unpack_bytes(args), fits);
    // After a refusal the first array must still be packed, although it would have fitted by
    // itself: the arguments are changed as a whole or not at all.
    EXPECT_EQ(args["a"].is_array(), fits);
    EXPECT_EQ(args["b"].is_binary(), !fits);
  }
}

TEST(JsonWriter, CompactFixedOrderAndEscapes) {
  Writer w;
  w.begin_object()
      .member("status", true)
      .member("message", std::optional<std::string>("a\"b\\c\n\t\b\f\r\x01/é"))
      .member("kill_switch", std::optional<bool>())
      .member("max", std::uint64_t{18446744073709551615ull})
      .member("neg", std::int32_t{-5})
      .member("dns", std::vector<std::string>{"1", "2"})
      .key("nested")
      .begin_object()
      .end_object()
      .member("empty", std::vector<std::string>{})
      .end_object();
  EXPECT_EQ(w.text(),
            "{\"status\":true,\"message\":\"a\\\"b\\\\c\\n\\t\\b\\f\\r\\u0001/é\",\"kill_switch\":null,"
            "\"max\":18446744073709551615,\"neg\":-5,\"dns\":[\"1\",\"2\"],\"nested\":{},\"empty\":[]}");
}

}  // namespace
}  // namespace quolm::json

namespace quolm::framework {
namespace {

// Each failure names the argument and the command first and then the reason. When the value is
// there but of the wrong kind, the reason is the record reader's own text.
TEST(CommandArguments, TextsOfEveryFailure) {
  // Four bodies for four failures: bytes have no keys at all, the empty object lacks the key, and
  // the last two have it with a string and with null.
  const InvokeBody bytes = std::vector<std::uint8_t>{1, 2};
  const InvokeBody empty = nlohmann::json::object();
  const InvokeBody wrong = nlohmann::json{{"status", "true"}};
  const InvokeBody null_value = nlohmann::json{{"status", nullptr}};

  EXPECT_EQ(read_arg<bool>(bytes, "set_kill_switch", "status").error().message,
            "invalid args `status` for command `set_kill_switch`: command set_kill_switch expected a value for key "
            "status but the IPC call used a bytes payload");
  EXPECT_EQ(read_arg<bool>(empty, "set_kill_switch", "status").error().message,
            "invalid args `status` for command `set_kill_switch`: command set_kill_switch missing required key status");
  EXPECT_EQ(read_arg<bool>(wrong, "set_kill_switch", "status").error().message,
            "invalid args `status` for command `set_kill_switch`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_arg<bool>(null_value, "set_kill_switch", "status").error().message,
            "invalid args `status` for command `set_kill_switch`: invalid type: null, expected a boolean");

  // There are two layers to check: the outer one says that reading worked, the inner one whether a
  // value was given. An absent key is a success without a value.
  auto absent = read_optional_arg<std::string>(empty, "logout_cleanup", "ip_id");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // Null counts as absent here, while read_arg refuses it above.
  auto null_ip = read_optional_arg<std::string>(nlohmann::json{{"ip_id", nullptr}}, "logout_cleanup", "ip_id");
  ASSERT_TRUE(null_ip);
  EXPECT_FALSE(*null_ip);
  // An empty string is a given value and must not be taken for a missing one.
  auto empty_ip = read_optional_arg<std::string>(nlohmann::json{{"ip_id", ""}}, "logout_cleanup", "ip_id");
  ASSERT_TRUE(empty_ip);
  EXPECT_EQ(*empty_ip, std::optional<std::string>(""));
  // Being optional excuses a missing value, not one of the wrong kind.
  EXPECT_EQ(read_optional_arg<std::string>(nlohmann::json{{"ip_id", 5}}, "logout_cleanup", "ip_id").error().message,
            "invalid args `ip_id` for command `logout_cleanup`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace quolm::framework

namespace quolm::json {
namespace {

// The number is shown from its value, not as it was written: 1E+3 becomes 1000.0 and 1.5e-7 is
// written out without an exponent. Whole values keep ".0", so the text cannot be mistaken for an
// integer's.
TEST(JsonDescribe, FloatsShowShortestDigitsWithAPoint) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.1", "floating point `0.1`"},       {"-2.5", "floating point `-2.5`"},
      {"1.5e-7", "floating point `0.00000015`"}, {"1E+3", "floating point `1000.0`"},
      {"0.0", "floating point `0.0`"},       {"123.456", "floating point `123.456`"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto n = parse(text);
    ASSERT_TRUE(n);
    EXPECT_EQ(describe(*n), want);
  }
}

}  // namespace
}  // namespace quolm::json
