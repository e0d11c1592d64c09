// Secret Service backend (libsecret). Every call runs asynchronously on a private main context
// that the calling thread iterates until the answer comes or the time-out cancels the call,
// so the UI thread's own loop is never entered and never blocked for longer than the time-out.
#include "platform/credential_store/credential_store.hpp"

// The item-path calls (a search answering paths, secrets read by path) are in libsecret's
// "unstable" header; they have not changed since they came.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <utility>

namespace quolm::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Items carry the schema name plus the service and user names.
const SecretSchema kSchema = {
    "com.halvorn.QuolmVPN.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ItemListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct SecretValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;
struct StrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvDeleter>;
struct ObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;

// One asynchronous libsecret call, driven on a private main context.
// A cancelled GIO call still completes (with G_IO_ERROR_CANCELLED) on that context, so after the
// time-out the wait goes on only for the cancellation. Should that answer never come, the
// shared state is left to the callback (and leaks) rather than freed under it.
class PendingCall {
 public:
  explicit PendingCall(Clock::time_point deadline) : deadline_(deadline), state_(new State) {
    state_->context = g_main_context_new();
    state_->cancellable = g_cancellable_new();
    g_main_context_push_thread_default(state_->context);
  }

  ~PendingCall() {
    // Let follow-up work the call queued (proxy set-up of the items it made) finish here,
    // or it would be dropped with the context.
    if (state_->result != nullptr) {
      while (g_main_context_iteration(state_->context, FALSE)) {
      }
    }
    g_main_context_pop_thread_default(state_->context);
    if (state_->result == nullptr) {
      state_->abandoned = true;  // the callback frees the state if it ever runs
      return;
    }
    delete state_;
  }

  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  GCancellable* cancellable() const { return state_->cancellable; }
  gpointer user_data() const { return state_; }

  static void ready(GObject*, GAsyncResult* result, gpointer data) noexcept {
    auto* state = static_cast<State*>(data);
    if (state->abandoned) {
      delete state;
      return;
    }
    state->result = G_ASYNC_RESULT(g_object_ref(result));
  }

  // The call's result (borrowed), or nullptr when even the cancellation never completed. With
  // `cancelled_on_time_out` false (a call started without the cancellable), nullptr at once
  // after the time-out.
  GAsyncResult* wait(bool cancelled_on_time_out = true) {
    constexpr auto kCancelGrace = std::chrono::seconds(2);
    run_until(deadline_);
    if (state_->result == nullptr) {
      timed_out_ = true;
      if (!cancelled_on_time_out) return nullptr;
      g_cancellable_cancel(state_->cancellable);
      run_until(Clock::now() + kCancelGrace);
    }
    return state_->result;
  }

  bool timed_out() const { return timed_out_; }

 private:
  struct State {
    GMainContext* context = nullptr;
    GCancellable* cancellable = nullptr;
    GAsyncResult* result = nullptr;
    bool abandoned = false;
    ~State() {
      if (result) g_object_unref(result);
      g_object_unref(cancellable);
      g_main_context_unref(context);
    }
  };

  static gboolean on_timer(gpointer flag) noexcept {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }

  void run_until(Clock::time_point until) {
    // Rounded up: the timer is in whole milliseconds and must not fire before `until`.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || state_->result != nullptr) {
      g_main_context_iteration(state_->context, FALSE);
      return;
    }
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(timer, &PendingCall::on_timer, &expired, nullptr);
    g_source_attach(timer, state_->context);
    while (state_->result == nullptr && !expired) g_main_context_iteration(state_->context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
  }

  Clock::time_point deadline_;
  State* state_;
  bool timed_out_ = false;
};

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(CredentialName name, std::chrono::milliseconds timeout)
      : name_(std::move(name)), timeout_(timeout) {}

  // Two calls to the service, as libsecret's own lookup makes: the search answers the item
  // paths, unlocked and locked apart, and the secrets of the unlocked ones come in one read.
  // No item objects are built (each would cost a properties call).
  Result<std::string> get_password() override {
    const auto deadline = Clock::now() + timeout_;
    auto service = open_service(deadline);
    if (!service) return tl::unexpected(service.error());
    auto paths = search_paths(service->get(), deadline);
    if (!paths) return tl::unexpected(paths.error());
    const auto& [unlocked, locked] = *paths;
    if (unlocked && unlocked.get()[0] != nullptr) {
      auto secrets = read_secrets(service->get(), unlocked.get(), deadline);
      if (!secrets) return tl::unexpected(secrets.error());
      // The first unlocked item in the search's order that still has its secret.
      for (gchar** path = unlocked.get(); *secrets && *path != nullptr; ++path) {
        auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets->get(), *path));
        if (value == nullptr) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string text(bytes, length);
        if (!utf8_to_utf16(text)) return fail(CredentialCode::kBadEncoding, std::string(credential_texts::kBadEncoding));
        return text;
      }
    }
    // Items of a locked collection are listed as locked and carry no secret.
    if (locked && locked.get()[0] != nullptr) return locked_error();
    return no_entry();
  }

  Result<void> delete_credential() override {
    const auto deadline = Clock::now() + timeout_;
    auto items = search(SECRET_SEARCH_ALL, deadline);
    if (!items) return tl::unexpected(items.error());
    if (!*items) return no_entry();
    // Refuse while any copy is locked, so a failed delete removes nothing.
    for (GList* l = items->get(); l != nullptr; l = l->next) {
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return locked_error();
    }
    auto attributes = make_attributes();
    PendingCall call(deadline);
    secret_service_clear(nullptr, &kSchema, attributes.get(), call.cancellable(), &PendingCall::ready,
                         call.user_data());
    GAsyncResult* result = call.wait();
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    const gboolean removed = secret_service_clear_finish(nullptr, result, &raw);
    ErrorPtr error(raw);
    if (error) return map_error(*error, call.timed_out());
    if (!removed) return no_entry();
    return {};
  }

 protected:
  Result<void> write_password(std::string_view text) override {
    const auto deadline = Clock::now() + timeout_;
    // A call that gives up does not take its message back: a keyring that is stopped (or stuck)
    // would carry out a write reported as failed once it runs again, and the record would come
    // back at the next start. So the write goes only to a service that has just answered.
    auto service = open_service(deadline);
    if (!service) return tl::unexpected(service.error());
    if (auto probe = search_paths(service->get(), deadline); !probe) return tl::unexpected(probe.error());
    auto attributes = make_attributes();
    SecretValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    const auto label = name_.target();
    PendingCall call(deadline);
    // Replaces an item with the same attributes in one step: the old secret stays on failure.
    secret_service_store(nullptr, &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                         call.cancellable(), &PendingCall::ready, call.user_data());
    GAsyncResult* result = call.wait();
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    secret_service_store_finish(nullptr, result, &raw);
    ErrorPtr error(raw);
    if (error) return map_error(*error, call.timed_out());
    return {};
  }

 private:
  HashTablePtr make_attributes() const {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    // The table borrows the texts; name_ outlives every call.
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(name_.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(name_.user.c_str()));
    return table;
  }

  Result<ItemListPtr> search(int flags, Clock::time_point deadline) const {
    auto attributes = make_attributes();
    PendingCall call(deadline);
    secret_service_search(nullptr, &kSchema, attributes.get(), static_cast<SecretSearchFlags>(flags),
                          call.cancellable(), &PendingCall::ready, call.user_data());
    GAsyncResult* result = call.wait();
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    ItemListPtr items(secret_service_search_finish(nullptr, result, &raw));
    ErrorPtr error(raw);
    if (error) return map_error(*error, call.timed_out());
    return items;
  }

  // The shared service object (libsecret keeps it for the process, so only the first call asks
  // the bus for it; the secrets read opens the session). Fetched without the cancellable: a
  // cancelled fetch leaves GIO's call state behind, while one left to finish only fills the
  // cache. On time-out it is abandoned.
  Result<ServicePtr> open_service(Clock::time_point deadline) const {
    PendingCall call(deadline);
    secret_service_get(SECRET_SERVICE_NONE, nullptr, &PendingCall::ready, call.user_data());
    GAsyncResult* result = call.wait(false);
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    ServicePtr service(secret_service_get_finish(result, &raw));
    ErrorPtr error(raw);
    if (error) return map_error(*error, call.timed_out());
    return service;
  }

  Result<std::pair<StrvPtr, StrvPtr>> search_paths(SecretService* service, Clock::time_point deadline) const {
    auto attributes = make_attributes();
    PendingCall call(deadline);
    secret_service_search_for_dbus_paths(service, &kSchema, attributes.get(), call.cancellable(), &PendingCall::ready,
                                         call.user_data());
    GAsyncResult* result = call.wait();
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    secret_service_search_for_dbus_paths_finish(service, result, &unlocked, &locked, &raw);
    std::pair<StrvPtr, StrvPtr> paths{StrvPtr(unlocked), StrvPtr(locked)};
    ErrorPtr error(raw);
    if (error) return map_error(*error, call.timed_out());
    return paths;
  }

  // Path -> SecretValue for the items that still exist (null: none).
  Result<HashTablePtr> read_secrets(SecretService* service, gchar** paths, Clock::time_point deadline) const {
    PendingCall call(deadline);
    secret_service_get_secrets_for_dbus_paths(service, const_cast<const gchar**>(paths), call.cancellable(),
                                              &PendingCall::ready, call.user_data());
    GAsyncResult* result = call.wait();
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    HashTablePtr secrets(secret_service_get_secrets_for_dbus_paths_finish(service, result, &raw));
    ErrorPtr error(raw);
    if (error) return map_error(*error, call.timed_out());
    return secrets;
  }

  tl::unexpected<Error> no_answer() const {
    return fail(CredentialCode::kNoStorageAccess,
                credential_texts::no_storage_access(
                    fmt::format("the Secret Service did not answer within {} ms", timeout_.count())));
  }

  static tl::unexpected<Error> no_entry() {
    return fail(CredentialCode::kNoEntry, std::string(credential_texts::kNoEntry));
  }

  static tl::unexpected<Error> locked_error() {
    return fail(CredentialCode::kNoStorageAccess, credential_texts::no_storage_access("the keyring is locked"));
  }

  tl::unexpected<Error> map_error(GError& error, bool timed_out) const {
    if (timed_out && g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return no_answer();
    if (g_error_matches(&error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return locked_error();
    // A bus where nothing owns the Secret Service's name (and nothing can be started for it).
    if (g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      return fail(
          CredentialCode::kNoStorageAccess,
          credential_texts::no_storage_access("no Secret Service (org.freedesktop.secrets) on the session bus"));
    }
    if (g_dbus_error_is_remote_error(&error)) g_dbus_error_strip_remote_error(&error);
    // Reaching the service (bus, name, transport) is access; anything it answers is a failure.
    if (error.domain == G_DBUS_ERROR || error.domain == G_IO_ERROR) {
      return fail(CredentialCode::kNoStorageAccess, credential_texts::no_storage_access(error.message));
    }
    return fail(CredentialCode::kPlatformFailure, credential_texts::platform_failure(error.message));
  }

  CredentialName name_;
  std::chrono::milliseconds timeout_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(CredentialStoreOptions options) : options_(options) {}

 protected:
  Result<std::unique_ptr<CredentialEntry>> open_entry(const CredentialName& name) override {
    return std::unique_ptr<CredentialEntry>(std::make_unique<SecretServiceEntry>(name, options_.timeout));
  }

 private:
  CredentialStoreOptions options_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(CredentialStoreOptions options) {
  return std::make_unique<SecretServiceStore>(options);
}

}  // namespace quolm::platform
