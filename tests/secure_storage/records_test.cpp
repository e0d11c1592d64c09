/*
 * Checks how the WireGuard and account records are read from JSON and written back. Each record
 * has two readers, one for stored text and one for a command argument that is already parsed, and
 * most cases run the same value through both. A case starts from a valid member list, changes it
 * with the small list helpers, renders it to text and hands it to a check function that compares
 * both outcomes with the expected strings. The writer tests compare whole texts, so they depend on
 * member order and on the absence of spaces.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/json/node.hpp"
#include "src/secure_storage/records.hpp"

namespace quolm::secure_storage {
namespace {

// A record's object text built from (name, raw JSON value) pairs, so a case can change,
// drop or add one member and keep the others in place.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values are raw JSON, so strings carry their own quotes. Keep the members in the order the writer
// uses and free of spaces: the round-trip test compares this list, rendered as an object, with the
// writer's output byte for byte.
Members wireguard_members() {
  return {{"id", R"("ip-1")"},
          {"ipv4_address", R"("10.64.0.2")"},
          {"ipv4_netmask", "32"},
          {"ipv6_address", R"("fd00::2")"},
          {"ipv6_netmask", "128"},
          {"endpoint_port", "51820"},
          {"dns", R"(["10.64.0.1"])"},
          {"keys", R"({"public_key":"pub","private_key":"priv"})"},
          {"selected_location", R"({"country":"SE","city":"Malmo"})"}};
}

// The same rule on order and spacing holds here, since the account round trip also compares whole
// texts.
Members account_members() {
  return {{"username", R"("u")"},          {"id", R"("t-1")"},
          {"device_name", R"("desk")"},    {"bearer_token", R"("tok")"},
          {"account_created_at", "1700000000"}, {"account_expires_at", "1800000000"},
          {"ips", R"({"allocated":1,"available":4})"}, {"is_active", "true"}};
}

std::string object(const Members& members) {
  std::string out = "{";
  for (const auto& [name, raw] : members) {
    // The length exceeds 1 once a member has been added after the brace, so a comma goes before
    // each member but the first, and an empty list gives "{}".
    if (out.size() > 1) out += ',';
    out += '"' + name + "\":" + raw;
  }
  return out + "}";
}

// Works on its own copy, so a shared base list stays intact between cases. A known name keeps its
// position and a new one goes to the end. Removing a member first and then setting it therefore
// moves it last, which the precedence test uses to put "id" after "ipv4_netmask".
Members with(Members members, const std::string& name, const std::string& raw) {
  for (auto& member : members) {
    if (member.first == name) {
      member.second = raw;
      return members;
    }
  }
  members.emplace_back(name, raw);
  return members;
}

// Also works on a copy; a name that is not in the list changes nothing.
Members without(Members members, const std::string& name) {
  std::erase_if(members, [&](const auto& m) { return m.first == name; });
  return members;
}

// Wraps the value under its key and parses the whole, as a command argument arrives parsed. If the
// text does not parse, the test is marked failed and an empty object is returned, so the caller
// goes on without dereferencing a failed result.
framework::InvokeBody args(const std::string& key, const std::string& value_text) {
  auto parsed = json::parse_value("{\"" + key + "\":" + value_text + "}");
  EXPECT_TRUE(parsed) << value_text;
  return parsed ? framework::InvokeBody(*parsed) : framework::InvokeBody(nlohmann::json::object());
}

// Folds success and failure into one string, so a table row can state either with a single
// expected value.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::string("ok") : r.error().message;
}

// What each reader says about one value: "ok" or the failure text (the argument reader's
// without the "invalid args" frame, which is checked on its own below).
struct Case {
  const char* name;
  std::string text;
  std::string stored;    // the stored-text reader
  std::string argument;  // the command-argument reader
};

// A failed argument reader puts this text before the reason, so the tables hold only the reason
// and the check functions add the frame.
const std::string kWgFrame = "invalid args `config` for command `set_wireguard_secret`: ";
const std::string kAccountFrame = "invalid args `account` for command `set_account_secret`: ";

// Runs one text through both readers. An expected "ok" is compared as it is, and any other
// expectation gets the frame first: "missing field `keys`" is compared as the frame followed by
// those words.
void check_wireguard(const Case& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(outcome(parse_wireguard_default_config(c.text)), c.stored);
  const auto arg = read_wireguard_default_config_arg(args("config", c.text));
  EXPECT_EQ(outcome(arg), c.argument == "ok" ? "ok" : kWgFrame + c.argument);
}

void check_account(const Case& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(outcome(parse_account_information(c.text)), c.stored);
  const auto arg = read_account_information_arg(args("account", c.text));
  EXPECT_EQ(outcome(arg), c.argument == "ok" ? "ok" : kAccountFrame + c.argument);
}

TEST(WireGuardDefaultConfigReader, MemberTypesAndRanges) {
  const auto base = wireguard_members();
  // For rows where both readers must give the same answer; rows where they differ spell out both
  // strings.
  auto same = [](const char* name, std::string text, std::string want) {
    return Case{name, std::move(text), want, want};
  };
  // The limits are those of the integer type, not of networking: a netmask may be 200 and a port
  // 70000, while 256 and 4294967296 are out of range. A number written with a fraction or
  // exponent, or as -0, counts as floating point and is refused even when its value is whole. A
  // record may also be an array in member order, which must then have its full length: a null
  // location is needed there, though the object form may leave it out. For an overlong array the
  // two readers word the failure differently.
  const Case cases[] = {
      same("valid", object(base), "ok"),
      same("id as a number", object(with(base, "id", "5")), "invalid type: integer `5`, expected a string"),
      same("id null", object(with(base, "id", "null")), "invalid type: null, expected a string"),
      same("netmask 255", object(with(base, "ipv4_netmask", "255")), "ok"),
      same("netmask 256", object(with(base, "ipv4_netmask", "256")), "invalid value: integer `256`, expected u8"),
      same("netmask negative", object(with(base, "ipv6_netmask", "-1")), "invalid value: integer `-1`, expected u8"),
      same("netmask above 128 kept", object(with(base, "ipv6_netmask", "200")), "ok"),
      same("port above 16 bits", object(with(base, "endpoint_port", "70000")), "ok"),
      same("port 2^32-1", object(with(base, "endpoint_port", "4294967295")), "ok"),
      same("port 2^32", object(with(base, "endpoint_port", "4294967296")),
           "invalid value: integer `4294967296`, expected u32"),
      same("port 5.0", object(with(base, "endpoint_port", "5.0")), "invalid type: floating point `5.0`, expected u32"),
      same("port 1e2", object(with(base, "endpoint_port", "1e2")),
           "invalid type: floating point `100.0`, expected u32"),
      same("port -0", object(with(base, "endpoint_port", "-0")), "invalid type: floating point `-0.0`, expected u32"),
      same("port as digits", object(with(base, "endpoint_port", R"("51820")")),
           "invalid type: string \"51820\", expected u32"),
      same("empty dns", object(with(base, "dns", "[]")), "ok"),
      same("dns not a list", object(with(base, "dns", R"("1.1.1.1")")),
           "invalid type: string \"1.1.1.1\", expected a sequence"),
      same("dns element not text", object(with(base, "dns", R"(["a",1])")),
           "invalid type: integer `1`, expected a string"),
      same("keys missing", object(without(base, "keys")), "missing field `keys`"),
      same("keys as text", object(with(base, "keys", R"("k")")),
           "invalid type: string \"k\", expected struct KeySlice"),
      same("keys as array", object(with(base, "keys", R"(["p","q"])")), "ok"),
      same("keys array too short", object(with(base, "keys", R"(["p"])")),
           "invalid length 1, expected struct KeySlice with 2 elements"),
      same("location null", object(with(base, "selected_location", "null")), "ok"),
      same("location missing", object(without(base, "selected_location")), "ok"),
      same("location without city", object(with(base, "selected_location", R"({"country":"SE"})")),
           "missing field `city`"),
      same("location as number", object(with(base, "selected_location", "3")),
           "invalid type: integer `3`, expected struct SelectedLocation"),
      same("unknown member skipped", object(with(base, "extra", R"({"deep":[1,{"x":null}]})")), "ok"),
      same("not a record", "true", "invalid type: boolean `true`, expected struct WireGuardDefaultConfig"),
      same("a string", R"("x")", "invalid type: string \"x\", expected struct WireGuardDefaultConfig"),
      same("array form", R"(["ip-1","10.0.0.2",32,"fd00::2",128,51820,[],["p","q"],null])", "ok"),
      same("array form short", R"(["ip-1","10.0.0.2",32,"fd00::2",128,51820,[],["p","q"]])",
           "invalid length 8, expected struct WireGuardDefaultConfig with 9 elements"),
      {"array form long", R"(["ip-1","10.0.0.2",32,"fd00::2",128,51820,[],["p","q"],null,1])", "trailing characters",
       "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : cases) check_wireguard(c);
}

TEST(WireGuardDefaultConfigReader, RepeatsAndPrecedenceDifferByMode) {
  // The stored text is read as written: a repeat fails, members in text order.
  // The argument was parsed already: the last repeat wins, members in name order.
  const auto base = wireguard_members();
  // In the second row the text has "ipv4_netmask" before "id", so the stored reader reports 300.
  // By name "id" sorts before "ipv4_netmask", so the argument reader reports 7. In the first row
  // substr(1) drops the opening brace, to splice the repeated members in front of the others. The
  // last two rows show that a bad member that is present is reported before an absent one, and
  // that of several absent members the first in record order is named.
  const Case cases[] = {
      {"repeated member", R"({"id":"a","id":"b",)" + object(without(base, "id")).substr(1), "duplicate field `id`",
       "ok"},
      {"two bad members", object(with(with(without(base, "id"), "ipv4_netmask", "300"), "id", "7")),
       "invalid value: integer `300`, expected u8", "invalid type: integer `7`, expected a string"},
      {"given members before missing ones", R"({"dns":5})", "invalid type: integer `5`, expected a sequence",
       "invalid type: integer `5`, expected a sequence"},
      {"missing members in member order", R"({"keys":{"public_key":"","private_key":""}})", "missing field `id`",
       "missing field `id`"},
  };
  for (const auto& c : cases) check_wireguard(c);

  // The table shows only that a repeated member is accepted as an argument; reading it once more
  // shows which value was kept.
  auto repeated = read_wireguard_default_config_arg(args("config", R"({"id":"a","id":"b",)" +
                                                                       object(without(base, "id")).substr(1)));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->id, "b");
}

TEST(WireGuardDefaultConfigReader, StoredTextSurroundings) {
  const auto text = object(wireguard_members());
  // Whitespace around the record is accepted, but any further text after it makes the stored
  // reader fail, even a complete second object.
  EXPECT_TRUE(parse_wireguard_default_config(" \t\r\n" + text + "\n"));
  EXPECT_FALSE(parse_wireguard_default_config(text + "{}"));
  EXPECT_FALSE(parse_wireguard_default_config(text + " x"));
  EXPECT_FALSE(parse_wireguard_default_config(""));
  // Deep nesting in a member that is otherwise skipped still fails the stored-text reader.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_FALSE(parse_wireguard_default_config(object(with(wireguard_members(), "extra", deep))));
  const std::string shallow = std::string(120, '[') + std::string(120, ']');
  EXPECT_TRUE(parse_wireguard_default_config(object(with(wireguard_members(), "extra", shallow))));
}

TEST(AccountInformationReader, MemberTypesAndForms) {
  const auto base = account_members();
  auto same = [](const char* name, std::string text, std::string want) {
    return Case{name, std::move(text), want, want};
  };
  // Only "id" and "bearer_token" are shown to be optional, either absent or null. In the array
  // form position decides, so both need a null there: with "id" left out, "desk" is taken as the
  // id and the null after it lands on the device name, which must be a string. That type failure
  // is reported before the short length.
  const Case cases[] = {
      same("valid", object(base), "ok"),
      same("signed out", object(without(without(base, "id"), "bearer_token")), "ok"),
      same("token null", object(with(base, "bearer_token", "null")), "ok"),
      same("token number", object(with(base, "bearer_token", "1")), "invalid type: integer `1`, expected a string"),
      same("expiry with fraction", object(with(base, "account_expires_at", "5.0")),
           "invalid type: floating point `5.0`, expected u32"),
      same("expiry as text", object(with(base, "account_expires_at", R"("5")")),
           "invalid type: string \"5\", expected u32"),
      same("is_active as number", object(with(base, "is_active", "1")),
           "invalid type: integer `1`, expected a boolean"),
      same("ips available 256", object(with(base, "ips", R"({"allocated":0,"available":256})")),
           "invalid value: integer `256`, expected u8"),
      same("ips missing available", object(with(base, "ips", R"({"allocated":0})")), "missing field `available`"),
      same("ips as null", object(with(base, "ips", "null")), "invalid type: null, expected struct IpsSlice"),
      same("username missing", object(without(base, "username")), "missing field `username`"),
      same("array form", R"(["u",null,"desk",null,1,2,[1,4],true])", "ok"),
      same("array form of 7", R"(["u",null,"desk",null,1,2,[1,4]])",
           "invalid length 7, expected struct AccountInformation with 8 elements"),
      same("array form optional left out", R"(["u","desk",null,1,2,[1,4],true])",
           "invalid type: null, expected a string"),
      same("a list of records", "[]", "invalid length 0, expected struct AccountInformation with 8 elements"),
  };
  for (const auto& c : cases) check_account(c);
}

TEST(AccountInformationReader, ArrayFormReadsLikeObjectForm) {
  // Leaves out both optional members, where the array below gives null for them. Equality then
  // shows that absent and null end as the same empty value.
  auto from_object = parse_account_information(
      R"({"username":"u","device_name":"desk","account_created_at":1,"account_expires_at":2,)"
      R"("ips":{"allocated":1,"available":4},"is_active":true})");
  auto from_array = parse_account_information(R"(["u",null,"desk",null,1,2,[1,4],true])");
  ASSERT_TRUE(from_object);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_FALSE(from_object->id.has_value());
  EXPECT_FALSE(from_object->bearer_token.has_value());
}

TEST(CommandArguments, MissingKeyAndBytesPayload) {
  EXPECT_EQ(outcome(read_wireguard_default_config_arg(nlohmann::json::object())),
            kWgFrame + "command set_wireguard_secret missing required key config");
  EXPECT_EQ(outcome(read_account_information_arg(nlohmann::json{{"config", 1}})),
            kAccountFrame + "command set_account_secret missing required key account");
  // An invoke body can be raw bytes instead of JSON. Bytes have no keys to look up, so the failure
  // names the key and the kind of payload.
  EXPECT_EQ(outcome(read_account_information_arg(std::vector<std::uint8_t>{1, 2})),
            kAccountFrame + "command set_account_secret expected a value for key account but the IPC call used a "
                            "bytes payload");
}

TEST(RecordWriter, AccountTextIsCompactInMemberOrderWithNulls) {
  AccountInformation account;
  account.username = "u";
  account.device_name = "desk";
  account.account_created_at = 1;
  account.account_expires_at = 4294967295u;
  // 255 and the 4294967295 above are the largest values these fields hold, and both must come out
  // as plain decimal digits.
  account.ips = {255, 0};
  EXPECT_EQ(serialize_account_information(account),
            R"({"username":"u","id":null,"device_name":"desk","bearer_token":null,"account_created_at":1,)"
            R"("account_expires_at":4294967295,"ips":{"allocated":255,"available":0},"is_active":false})");
}

TEST(RecordWriter, WireGuardTextEscapesAndNesting) {
  WireGuardDefaultConfig config;
  // The quote and the backslash must be escaped, and the slash must not be.
  config.id = "a\"b\\c/d";
  config.ipv4_address = std::string("\b\t\n\f\r") + '\x01' + '\x1f' + '\x7f';
  config.ipv6_address = "åäö \xF0\x9F\x98\x80";
  config.endpoint_port = 70000;
  config.keys = {"pub", "priv"};
  EXPECT_EQ(serialize_wireguard_default_config(config),
            R"({"id":"a\"b\\c/d","ipv4_address":"\b\t\n\f\r\u0001\u001f)"
            "\x7f"
            R"(","ipv4_netmask":0,"ipv6_address":"åäö )"
            "\xF0\x9F\x98\x80"
            R"(","ipv6_netmask":0,"endpoint_port":70000,"dns":[],"keys":{"public_key":"pub","private_key":"priv"},)"
            R"("selected_location":null})");
  config.dns = {"1.1.1.1", "::1"};
  config.selected_location = SelectedLocation{"SE", "Malmo"};
  const auto text = serialize_wireguard_default_config(config);
  EXPECT_NE(text.find(R"("dns":["1.1.1.1","::1"])"), std::string::npos);
  // The first closing brace ends the location and the second the record, so this also shows that
  // the location is written last.
  EXPECT_NE(text.find(R"("selected_location":{"country":"SE","city":"Malmo"}})"), std::string::npos);
}

TEST(RecordWriter, RoundTripDropsUnknownMembers) {
  const auto text = object(with(wireguard_members(), "extra", R"({"x":[1,2]})"));
  auto record = parse_wireguard_default_config(text);
  ASSERT_TRUE(record);
  // The unknown member is gone and the others come back unchanged, so reading and rewriting a
  // record keeps only the members it knows.
  EXPECT_EQ(serialize_wireguard_default_config(*record), object(wireguard_members()));
  auto again = parse_wireguard_default_config(serialize_wireguard_default_config(*record));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *record);

  auto account = parse_account_information(object(account_members()));
  ASSERT_TRUE(account);
  EXPECT_EQ(serialize_account_information(*account), object(account_members()));
}

}  // namespace
}  // namespace quolm::secure_storage
