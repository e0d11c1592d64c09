/*
 * Reads, writes and deletes two records, account information and a WireGuard default
 * configuration, as text in a credential store. The public functions pair an entry's name with its
 * log texts and hand both to shared helpers, which open the entry, do one store operation and turn
 * a failure into an error result. The answering functions wrap those calls for the dispatcher: a
 * set first reads its record from the invoke's body, and the result then resolves or rejects the
 * invoke. Nothing is cached between calls, so a get reads the store afresh.
 */
#include "src/secure_storage/secret_commands.hpp"

#include "framework/log.hpp"

namespace quolm::secure_storage {
namespace {

// The log texts of one entry's commands.
struct EntryTexts {
  std::string_view target;
  std::string_view opening;        // trace before the entry is built
  std::string_view open_failed;    // error prefix
  std::string_view read_failed;    // warn prefix
  std::string_view serde_failed;   // error prefix
  std::string_view get_finished;   // trace
  std::string_view write_failed;   // warn prefix
  std::string_view set_finished;   // trace
  std::string_view delete_failed;  // error prefix
};

// Filled by position: the values must follow the field order of EntryTexts. The fields are all
// string views, so two swapped texts would still compile and show up only as misleading log lines.
constexpr EntryTexts kAccount{
    kAccountLogTarget,
    "Opening account keyring entry",
    "keyring_open_account_entry",
    "keyring_get_account_password",
    "keyring_account_serde",
    "Finished get_account_secret",
    "keyring_set_account_password",
    "Done with set_account_secret",
    "keyring_delete_account_credential",
};

constexpr EntryTexts kWireguard{
    kWireguardLogTarget,
    "Opening wiregaurd keyring entry",
    "keyring_open_wireguard_entry",
    "keyring_get_wireguard_password",
    "keyring_wireguard_serde",
    "Finished get_wireguard_secret",
    "keyring_set_wireguard_password",
    "Done with set_wireguard_secret",
    "keyring_delete_wireguard_credential",
};

// Logs a failed open itself, so the helpers below pass the error on without a second log line.
Result<std::unique_ptr<platform::CredentialEntry>> open_entry(platform::CredentialStore& store,
                                                              const platform::CredentialName& name,
                                                              const EntryTexts& texts) {
  QUOLM_TRACE(texts.target, "{}", texts.opening);
  auto entry = store.open(name);
  if (!entry) QUOLM_ERROR(texts.target, "{}: {}", texts.open_failed, entry.error().message);
  return entry;
}

// The parser comes in as a function pointer, so both record types share one path: open, read,
// parse. A store error reaches the caller unchanged, while a parse error is replaced by a fixed
// one.
template <class Record>
Result<Record> get_secret(platform::CredentialStore& store, const platform::CredentialName& name,
                          const EntryTexts& texts, Result<Record> (*parse)(std::string_view)) {
  auto entry = open_entry(store, name, texts);
  if (!entry) return tl::unexpected(entry.error());
  auto text = (*entry)->get_password();
  if (!text) {
    QUOLM_WARN(texts.target, "{}: {}", texts.read_failed, text.error().message);
    return tl::unexpected(text.error());
  }
  auto record = parse(*text);
  if (!record) {
    // The reader's own text could quote the stored secret: it goes nowhere.
    QUOLM_ERROR(texts.target, "{}: {}", texts.serde_failed, kDeserializationFailed);
    // For account text that does not parse, the log gets "keyring_account_serde: Deserialization
    // failed" and the caller gets code 31 with only the last two words.
    return fail(SecretCode::kDeserialization, std::string(kDeserializationFailed));
  }
  QUOLM_TRACE(texts.target, "{}", texts.get_finished);
  return record;
}

// Takes text that is already serialized, so it needs no template. The result is either true or an
// error, never false.
Result<bool> set_secret(platform::CredentialStore& store, const platform::CredentialName& name,
                        const EntryTexts& texts, const std::string& text) {
  auto entry = open_entry(store, name, texts);
  if (!entry) return tl::unexpected(entry.error());
  if (auto written = (*entry)->set_password(text); !written) {
    QUOLM_WARN(texts.target, "{}: {}", texts.write_failed, written.error().message);
    return tl::unexpected(written.error());
  }
  QUOLM_TRACE(texts.target, "{}", texts.set_finished);
  return true;
}

// Success leaves no closing trace here, unlike get and set; the log then shows only the opening
// trace from open_entry.
Result<bool> delete_secret(platform::CredentialStore& store, const platform::CredentialName& name,
                           const EntryTexts& texts) {
  auto entry = open_entry(store, name, texts);
  if (!entry) return tl::unexpected(entry.error());
  if (auto deleted = (*entry)->delete_credential(); !deleted) {
    QUOLM_ERROR(texts.target, "{}: {}", texts.delete_failed, deleted.error().message);
    return tl::unexpected(deleted.error());
  }
  return true;
}

// Overload resolution picks the answer by the result's type: a record arrives here already
// serialized, so its text goes out through resolve_json.
void answer(framework::Invoke& invoke, const Result<std::string>& json_text) {
  if (json_text) {
    invoke.resolver.resolve_json(*json_text);
  } else {
    invoke.resolver.reject_text(json_text.error().message);
  }
}

// The set and delete helpers yield only true, so a failure is told by the rejection and not by a
// false value.
void answer(framework::Invoke& invoke, const Result<bool>& flag) {
  if (flag) {
    invoke.resolver.resolve(*flag);
  } else {
    invoke.resolver.reject_text(flag.error().message);
  }
}

}  // namespace

// Both entries share the service name and differ in the user name, which keeps the two records
// apart. Changing either macro makes credentials saved under the former name unreachable.
platform::CredentialName account_credential_name() {
  return {QUOLM_CREDENTIAL_SERVICE, QUOLM_ACCOUNT_CREDENTIAL_USER};
}

platform::CredentialName wireguard_credential_name() {
  return {QUOLM_CREDENTIAL_SERVICE, QUOLM_WIREGUARD_CREDENTIAL_USER};
}

Result<std::unique_ptr<platform::CredentialEntry>> open_account_entry(platform::CredentialStore& store) {
  return open_entry(store, account_credential_name(), kAccount);
}

Result<std::unique_ptr<platform::CredentialEntry>> open_wireguard_entry(platform::CredentialStore& store) {
  return open_entry(store, wireguard_credential_name(), kWireguard);
}

Result<AccountInformation> get_account_secret(platform::CredentialStore& store) {
  return get_secret<AccountInformation>(store, account_credential_name(), kAccount, &parse_account_information);
}

Result<bool> set_account_secret(platform::CredentialStore& store, const AccountInformation& account) {
  // The record is serialized before set_secret starts, so the store is opened only once the whole
  // text exists.
  return set_secret(store, account_credential_name(), kAccount, serialize_account_information(account));
}

Result<bool> delete_account_secret(platform::CredentialStore& store) {
  return delete_secret(store, account_credential_name(), kAccount);
}

Result<WireGuardDefaultConfig> get_wireguard_secret(platform::CredentialStore& store) {
  return get_secret<WireGuardDefaultConfig>(store, wireguard_credential_name(), kWireguard,
                                            &parse_wireguard_default_config);
}

Result<bool> set_wireguard_secret(platform::CredentialStore& store, const WireGuardDefaultConfig& config) {
  // Gives the number of DNS entries and nothing else from the configuration, which keeps its
  // contents out of this log line.
  QUOLM_TRACE(kWireguardLogTarget, "set_wireguard_secret: called (dns entries: {})", config.dns.size());
  return set_secret(store, wireguard_credential_name(), kWireguard, serialize_wireguard_default_config(config));
}

Result<bool> delete_wireguard_secret(platform::CredentialStore& store) {
  return delete_secret(store, wireguard_credential_name(), kWireguard);
}

void answer_get_account_secret(framework::Invoke& invoke, platform::CredentialStore& store) {
  // map serializes only a record that was really read; an error skips the serializer and reaches
  // answer unchanged, where its message becomes the rejection text.
  answer(invoke, get_account_secret(store).map(serialize_account_information));
}

void answer_set_account_secret(framework::Invoke& invoke, platform::CredentialStore& store) {
  auto account = read_account_information_arg(invoke.body);
  // A body that yields no account is rejected before the store is opened, so the stored credential
  // stays as it was.
  if (!account) {
    invoke.resolver.reject_text(account.error().message);
    return;
  }
  answer(invoke, set_account_secret(store, *account));
}

void answer_delete_account_secret(framework::Invoke& invoke, platform::CredentialStore& store) {
  answer(invoke, delete_account_secret(store));
}

void answer_get_wireguard_secret(framework::Invoke& invoke, platform::CredentialStore& store) {
  answer(invoke, get_wireguard_secret(store).map(serialize_wireguard_default_config));
}

void answer_set_wireguard_secret(framework::Invoke& invoke, platform::CredentialStore& store) {
  auto config = read_wireguard_default_config_arg(invoke.body);
  if (!config) {
    invoke.resolver.reject_text(config.error().message);
    // Leaving here gives the invoke a single answer and keeps the empty config from being
    // dereferenced below.
    return;
  }
  answer(invoke, set_wireguard_secret(store, *config));
}

void answer_delete_wireguard_secret(framework::Invoke& invoke, platform::CredentialStore& store) {
  answer(invoke, delete_wireguard_secret(store));
}

}  // namespace quolm::secure_storage
