// The six secret commands against a real Secret Service (run through tests/tools/with-keyring),
// with their log lines and their answers to the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/executor.hpp"
#include "src/secure_storage/secret_commands.hpp"
#include "tests/support/log_capture.hpp"

namespace quolm::secure_storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kNoEntry = "No matching entry found in secure storage";

AccountInformation sample_account() {
  AccountInformation a;
  a.username = "user";
  a.id = "token-id";
  a.device_name = "desk";
  // The fixture searches the log for "SECRET-" after each test. A sensitive sample value needs
  // this prefix, or a leak of it would go unnoticed.
  a.bearer_token = "SECRET-BEARER-TOKEN";
  a.account_created_at = 1700000000;
  a.account_expires_at = 1800000000;
  a.ips = {1, 4};
  a.is_active = true;
  return a;
}

// The id is a parameter so that tests can tell two records apart or fill one to an exact length.
// The location stays unset and is written as null.
WireGuardDefaultConfig sample_config(std::string id = "ip-1") {
  WireGuardDefaultConfig c;
  c.id = std::move(id);
  c.ipv4_address = "10.64.0.2";
  c.ipv4_netmask = 32;
  c.ipv6_address = "fd00::2";
  c.ipv6_netmask = 128;
  c.endpoint_port = 51820;
  c.dns = {"10.64.0.1"};
  c.keys = {"PUBLIC-KEY", "SECRET-PRIVATE-KEY"};
  return c;
}

// Gives each test an emptied pair of entries, a log capture and a loop to deliver answers on. The
// set-up in the constructor and the leak check in the destructor surround every test body, so a
// test states only its own steps.
class SecretCommands : public ::testing::Test {
 protected:
  SecretCommands() {
    // Start from an empty keyring even when the whole binary runs in one session.
    for (const auto& name : {account_credential_name(), wireguard_credential_name()}) {
      // The result is dropped on purpose: deleting an entry that does not exist is a failure, and
      // here that is the normal case.
      if (auto entry = store->open(name)) (void)(*entry)->delete_credential();
    }
    // The deletes above may log, and the tests compare complete lists of lines, so each body has
    // to start with an empty capture.
    logs.clear();
  }

  ~SecretCommands() override {
    EXPECT_FALSE(logs.contains("SECRET-")) << "a token or a key reached the log";
  }

  // Lines are picked by log target, so account and WireGuard commands can be mixed in one test and
  // still be compared as two separate sequences.
  std::vector<std::string> account_log() const { return logs.lines(kAccountLogTarget); }
  std::vector<std::string> wireguard_log() const { return logs.lines(kWireguardLogTarget); }

  // Answers one invoke through an adapter, as the dispatcher would.
  template <class Adapter>
  framework::InvokeResponse call(Adapter adapter, std::string command, nlohmann::json args = nlohmann::json::object()) {
    // A list rather than a single slot, so that a missing answer and a second answer both show up
    // in the count below. It is declared outside the block because the callback writes to it after
    // the invoke is gone.
    std::vector<framework::InvokeResponse> answers;
    {
      // The invoke lives only inside this block and is destroyed before the loop runs, so an
      // answer that is still queued cannot lean on it.
      framework::Invoke invoke{command, args, {}, framework::Resolver(main, [&](framework::InvokeResponse r) {
                                 answers.push_back(std::move(r));
                               }, command), nullptr};
      adapter(invoke, *store);
    }
    // Runs what was queued on the loop, so that an answer posted there is counted. Checking the
    // count before this call would miss it.
    main->run_pending();
    EXPECT_EQ(answers.size(), 1u);
    // With no answer the count check has already failed the test; the placeholder only avoids
    // calling front() on an empty list.
    return answers.empty() ? framework::InvokeResponse{false, "<none>"} : answers.front();
  }

  // Declared before the store, so the capture is built first and destroyed last, and covers the
  // store's whole lifetime.
  testing::LogCapture logs;
  std::unique_ptr<platform::CredentialStore> store = platform::make_system_credential_store();
  std::shared_ptr<framework::LoopExecutor> main = std::make_shared<framework::LoopExecutor>();
};

TEST_F(SecretCommands, NothingStoredIsAWarningOnGetAndAnErrorOnDelete) {
  auto get = get_account_secret(*store);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message, kNoEntry);
  auto del = delete_account_secret(*store);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message, kNoEntry);
  // The comparison is on the full list in order: each command logs the opening of its entry and
  // then one line for the result, and an extra line would fail the test as well.
  EXPECT_THAT(account_log(), ElementsAre("TRACE Opening account keyring entry",
                                         "WARN keyring_get_account_password: No matching entry found in secure storage",
                                         "TRACE Opening account keyring entry",
                                         "ERROR keyring_delete_account_credential: No matching entry found in secure "
                                         "storage"));

  ASSERT_FALSE(get_wireguard_secret(*store));
  ASSERT_FALSE(delete_wireguard_secret(*store));
  EXPECT_THAT(wireguard_log(),
              ElementsAre("TRACE Opening wiregaurd keyring entry",
                          "WARN keyring_get_wireguard_password: No matching entry found in secure storage",
                          "TRACE Opening wiregaurd keyring entry",
                          "ERROR keyring_delete_wireguard_credential: No matching entry found in secure storage"));

  // The answer is JSON, so the message arrives as a quoted string, unlike the bare text in
  // error().message above.
  EXPECT_EQ(call(answer_get_wireguard_secret, "get_wireguard_secret").json, R"("No matching entry found in secure storage")");
}

TEST_F(SecretCommands, SetThenGetWithTheirLogLines) {
  ASSERT_TRUE(set_account_secret(*store, sample_account()));
  auto account = get_account_secret(*store);
  ASSERT_TRUE(account);
  EXPECT_EQ(*account, sample_account());
  EXPECT_THAT(account_log(), ElementsAre("TRACE Opening account keyring entry", "TRACE Done with set_account_secret",
                                         "TRACE Opening account keyring entry", "TRACE Finished get_account_secret"));

  auto empty_dns = sample_config();
  empty_dns.dns.clear();
  ASSERT_TRUE(set_wireguard_secret(*store, empty_dns));
  // Writing again replaces the entry rather than adding one, so the read below must return
  // "second". The two writes also differ in their DNS lists, to show the counts 0 and 1 in the
  // log.
  ASSERT_TRUE(set_wireguard_secret(*store, sample_config("second")));
  auto config = get_wireguard_secret(*store);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->id, "second");
  EXPECT_THAT(wireguard_log(),
              ElementsAre("TRACE set_wireguard_secret: called (dns entries: 0)", "TRACE Opening wiregaurd keyring entry",
                          "TRACE Done with set_wireguard_secret", "TRACE set_wireguard_secret: called (dns entries: 1)",
                          "TRACE Opening wiregaurd keyring entry", "TRACE Done with set_wireguard_secret",
                          "TRACE Opening wiregaurd keyring entry", "TRACE Finished get_wireguard_secret"));
}

TEST_F(SecretCommands, RecordAtTheLimitIsStoredAndOneMoreIsRefusedKeepingTheOld) {
  auto config = sample_config("");
  // With an empty id this is the length of everything else in the record, here 235 bytes. The text
  // is ASCII, so bytes equal UTF-16 units, and an id of 1280 - 235 = 1045 characters brings the
  // record exactly to the limit.
  const auto base = serialize_wireguard_default_config(config).size();
  config.id = std::string(1280 - base, 'i');
  ASSERT_EQ(serialize_wireguard_default_config(config).size(), 1280u);
  ASSERT_TRUE(set_wireguard_secret(*store, config));

  auto longer = config;
  longer.id += "j";
  // Drops the lines of the successful write, so the list below holds only those of the refused
  // one.
  logs.clear();
  auto refused = set_wireguard_secret(*store, longer);
  ASSERT_FALSE(refused);
  const std::string limit = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  EXPECT_EQ(refused.error().message, limit);
  EXPECT_THAT(wireguard_log(), ElementsAre("TRACE set_wireguard_secret: called (dns entries: 1)",
                                           "TRACE Opening wiregaurd keyring entry",
                                           "WARN keyring_set_wireguard_password: " + limit));
  EXPECT_EQ(get_wireguard_secret(*store)->id, config.id);

  // Characters outside the BMP count twice: 1279 ASCII + one emoji is 1281 units in 1283 bytes.
  auto astral = config;
  astral.id = std::string(1280 - base - 1, 'i') + "\xF0\x9F\x98\x80";
  EXPECT_FALSE(set_wireguard_secret(*store, astral));
}

TEST_F(SecretCommands, ForeignTextIsDeserializationFailedAndCanStillBeDeleted) {
  auto entry = open_account_entry(*store);
  ASSERT_TRUE(entry);
  // Written through the entry itself, past the record writer: valid JSON that lacks required
  // members. The "SECRET-" in it lets the fixture also check that a failed read does not log the
  // stored text.
  ASSERT_TRUE((*entry)->set_password(R"({"username":"SECRET-not-a-record"})"));
  logs.clear();

  auto get = get_account_secret(*store);
  ASSERT_FALSE(get);
  // The caller gets this fixed text and not the reader's reason, so neither the answer nor the log
  // says which member was wrong.
  EXPECT_EQ(get.error().message, "Deserialization failed");
  EXPECT_THAT(account_log(), ElementsAre("TRACE Opening account keyring entry",
                                         "ERROR keyring_account_serde: Deserialization failed"));
  EXPECT_EQ(call(answer_get_account_secret, "get_account_secret").json, R"("Deserialization failed")");

  // Deleting does not read the text, so an entry that cannot be parsed can still be cleared. The
  // next read then reports it as absent, no longer as broken.
  EXPECT_TRUE(delete_account_secret(*store));
  EXPECT_EQ(get_account_secret(*store).error().message, kNoEntry);
}

TEST_F(SecretCommands, GetAnswersTheRecordWrittenAgainNotTheStoredText) {
  auto entry = open_wireguard_entry(*store);
  ASSERT_TRUE(entry);
  // The stored text has surrounding whitespace, an unknown member, members out of order and no
  // location. The answer must have none of these traits: it is written from the parsed record,
  // with "public_key" first and a null location.
  ASSERT_TRUE((*entry)->set_password(
      R"( {"extra":{"x":[1]},"dns":[],"keys":{"private_key":"SECRET-k","public_key":"p"},"id":"i",)"
      R"("ipv4_address":"a","ipv4_netmask":1,"ipv6_address":"b","ipv6_netmask":2,"endpoint_port":70000}
)"));
  const auto answer = call(answer_get_wireguard_secret, "get_wireguard_secret");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json,
            R"({"id":"i","ipv4_address":"a","ipv4_netmask":1,"ipv6_address":"b","ipv6_netmask":2,)"
            R"("endpoint_port":70000,"dns":[],"keys":{"public_key":"p","private_key":"SECRET-k"},)"
            R"("selected_location":null})");
}

TEST_F(SecretCommands, EachDeleteLeavesTheOtherEntryAlone) {
  ASSERT_TRUE(set_account_secret(*store, sample_account()));
  ASSERT_TRUE(set_wireguard_secret(*store, sample_config()));
  ASSERT_TRUE(delete_wireguard_secret(*store));
  EXPECT_TRUE(get_account_secret(*store));
  // Stored again because the step above removed it; both entries have to exist before the account
  // one is deleted.
  ASSERT_TRUE(set_wireguard_secret(*store, sample_config()));
  ASSERT_TRUE(delete_account_secret(*store));
  EXPECT_TRUE(get_wireguard_secret(*store));
  EXPECT_FALSE(get_account_secret(*store));
}

TEST_F(SecretCommands, AdaptersReadTheArgumentFirstAndAnswerJson) {
  auto config = nlohmann::json::parse(serialize_wireguard_default_config(sample_config()));
  // Removing a required member makes the argument reader refuse the call, so the command body does
  // not start and even its first log line is absent.
  config.erase("keys");
  const auto refused = call(answer_set_wireguard_secret, "set_wireguard_secret", {{"config", config}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("invalid args `config` for command `set_wireguard_secret`: missing field `keys`")");
  EXPECT_THAT(wireguard_log(), IsEmpty()) << "the body never ran";

  const auto missing = call(answer_set_account_secret, "set_account_secret");
  EXPECT_EQ(missing.json,
            R"("invalid args `account` for command `set_account_secret`: command set_account_secret missing required key account")");

  // Going through a parsed JSON object loses the writer's member order, as nlohmann::json sorts
  // its keys. The read below must still give the writer's exact text.
  const auto stored = call(answer_set_account_secret, "set_account_secret",
                           {{"account", nlohmann::json::parse(serialize_account_information(sample_account()))}});
  EXPECT_TRUE(stored.ok);
  // A command that has no record to return answers the JSON value true.
  EXPECT_EQ(stored.json, "true");
  const auto got = call(answer_get_account_secret, "get_account_secret");
  EXPECT_EQ(got.json, serialize_account_information(sample_account()));
  EXPECT_EQ(call(answer_delete_account_secret, "delete_account_secret").json, "true");
  // The first delete emptied the entry, so the same call now answers with the failure text: a
  // repeated delete is an error, not a silent success.
  EXPECT_EQ(call(answer_delete_account_secret, "delete_account_secret").json,
            R"("No matching entry found in secure storage")");
  EXPECT_FALSE(get_wireguard_secret(*store)) << "nothing was stored by the refused call";
}

}  // namespace
}  // namespace quolm::secure_storage
