// Secret Service backend (libsecret). Every call runs asynchronously on a private main context
// that the calling thread iterates until the answer comes or the time-out cancels the call,
// so the UI thread's own loop is never entered and never blocked for longer than the time-out.
#include "platform/credential_store/credential_store.hpp"

// The item-path calls (a search answering paths, secrets read by path) are in libsecret's
// "unstable" header; they have not changed since they came.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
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
using BusPtr = std::unique_ptr<GDBusConnection, ObjectDeleter>;
using VariantPtr = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

constexpr const char* kServiceName = "org.freedesktop.secrets";

// One asynchronous libsecret call, driven on a private main context.
// A cancelled GIO call still completes (with G_IO_ERROR_CANCELLED) on that context, so after the
// time-out the wait goes on only for the cancellation. Should that answer never come, the
// shared state is left to the callback (and leaks) rather than freed under it.
class PendingCall {
 public:
  // `context`: the context to drive the call on (referenced), or nullptr for a private one.
  explicit PendingCall(Clock::time_point deadline, GMainContext* context = nullptr)
      : deadline_(deadline), state_(new State) {
    state_->context = context != nullptr ? g_main_context_ref(context) : g_main_context_new();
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

// A store's own service object, shared by its entries, and the bus name's owner when it was made.
// libsecret's process-wide object is not used: its watch of the name (and its proxy's) belongs to
// the private context of the call that made it, which nobody iterates again, so after a keyring
// restart it would go on calling the daemon that is gone.
// The object is made on a context of the cache's own, drained at each use and at the end, so what
// its proxy's signals and its release queue there runs instead of piling up.
struct ServiceCache {
  ServiceCache() : context(g_main_context_new()) {}
  ~ServiceCache() {
    service.reset();
    drain();
    g_main_context_unref(context);
  }
  ServiceCache(const ServiceCache&) = delete;
  ServiceCache& operator=(const ServiceCache&) = delete;

  void drain() const {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }

  std::mutex mutex;  // held for a whole open, so one object is made at a time
  GMainContext* context;
  ServicePtr service;
  std::string owner;  // the unique name that owned the Secret Service's name; "" for none
};

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(CredentialName name, std::chrono::milliseconds timeout, std::shared_ptr<ServiceCache> cache)
      : name_(std::move(name)), timeout_(timeout), cache_(std::move(cache)) {}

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
    auto service = open_service(deadline);
    if (!service) return tl::unexpected(service.error());
    auto items = search(service->get(), SECRET_SEARCH_ALL, deadline);
    if (!items) return tl::unexpected(items.error());
    if (!*items) return no_entry();
    // Refuse while any copy is locked, so a failed delete removes nothing.
    for (GList* l = items->get(); l != nullptr; l = l->next) {
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return locked_error();
    }
    auto attributes = make_attributes();
    PendingCall call(deadline);
    secret_service_clear(service->get(), &kSchema, attributes.get(), call.cancellable(), &PendingCall::ready,
                         call.user_data());
    GAsyncResult* result = call.wait();
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    const gboolean removed = secret_service_clear_finish(service->get(), result, &raw);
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
    secret_service_store(service->get(), &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                         value.get(), call.cancellable(), &PendingCall::ready, call.user_data());
    GAsyncResult* result = call.wait();
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    secret_service_store_finish(service->get(), result, &raw);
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

  Result<ItemListPtr> search(SecretService* service, int flags, Clock::time_point deadline) const {
    auto attributes = make_attributes();
    PendingCall call(deadline);
    secret_service_search(service, &kSchema, attributes.get(), static_cast<SecretSearchFlags>(flags),
                          call.cancellable(), &PendingCall::ready, call.user_data());
    GAsyncResult* result = call.wait();
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    ItemListPtr items(secret_service_search_finish(service, result, &raw));
    ErrorPtr error(raw);
    if (error) return map_error(*error, call.timed_out());
    return items;
  }

  // The store's service object, made again when another process owns the name than the one it
  // was made for (a keyring restarted or replaced), or when none did: the old object's proxy
  // would call the old owner, and its session is unknown to a new one. Asking the bus costs one
  // round trip to the bus daemon, not to the keyring. The object is made without the
  // cancellable: a cancelled set-up leaves GIO's call state behind, while one left to finish
  // only fills the object. On time-out it is abandoned.
  Result<ServicePtr> open_service(Clock::time_point deadline) const {
    std::lock_guard lock(cache_->mutex);
    cache_->drain();
    auto owner = name_owner(deadline);
    if (!owner) return tl::unexpected(owner.error());
    if (cache_->service && !owner->empty() && cache_->owner == *owner) {
      return ServicePtr(SECRET_SERVICE(g_object_ref(cache_->service.get())));
    }
    cache_->service.reset();
    cache_->drain();
    PendingCall call(deadline, cache_->context);
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &PendingCall::ready,
                        call.user_data());
    GAsyncResult* result = call.wait(false);
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    ServicePtr service(secret_service_open_finish(result, &raw));
    ErrorPtr error(raw);
    if (error) return map_error(*error, call.timed_out());
    cache_->service.reset(SECRET_SERVICE(g_object_ref(service.get())));
    cache_->owner = std::move(*owner);
    return service;
  }

  // The unique name that owns the Secret Service's name now; "" when nothing does. The bus
  // connection is the process's shared one (fetched without the cancellable, as above).
  Result<std::string> name_owner(Clock::time_point deadline) const {
    BusPtr bus;
    {
      PendingCall call(deadline);
      g_bus_get(G_BUS_TYPE_SESSION, nullptr, &PendingCall::ready, call.user_data());
      GAsyncResult* result = call.wait(false);
      if (result == nullptr) return no_answer();
      GError* raw = nullptr;
      bus.reset(g_bus_get_finish(result, &raw));
      ErrorPtr error(raw);
      if (error) return map_error(*error, call.timed_out());
    }
    PendingCall call(deadline);
    g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, call.cancellable(), &PendingCall::ready, call.user_data());
    GAsyncResult* result = call.wait();
    if (result == nullptr) return no_answer();
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(bus.get(), result, &raw), &g_variant_unref);
    ErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) return std::string();
    if (error) return map_error(*error, call.timed_out());
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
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
  std::shared_ptr<ServiceCache> cache_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(CredentialStoreOptions options) : options_(options) {}

 protected:
  Result<std::unique_ptr<CredentialEntry>> open_entry(const CredentialName& name) override {
    return std::unique_ptr<CredentialEntry>(std::make_unique<SecretServiceEntry>(name, options_.timeout, cache_));
  }

 private:
  CredentialStoreOptions options_;
  std::shared_ptr<ServiceCache> cache_ = std::make_shared<ServiceCache>();
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(CredentialStoreOptions options) {
  return std::make_unique<SecretServiceStore>(options);
}

}  // namespace quolm::platform
