/*
 * Puts a tray icon with a one-level menu on the session bus and passes clicks on it to the
 * handlers in the options. Starting exports the item object and its menu, claims a bus name for
 * them and last announces that name to the StatusNotifierWatcher. From then on the main loop
 * drives everything: panels read properties and call methods, a new watcher causes another
 * registration, and a menu choice is queued as an idle source before its handler runs. The
 * callbacks hold a raw pointer to the notifier, so its destructor withdraws them before the
 * members go.
 */
#include "framework/host/gtk/status_notifier.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "framework/host/gtk/gobject.hpp"
#include "framework/log.hpp"

namespace quolm::host {

namespace {

constexpr std::string_view kTarget = "quolm_framework::host::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Each menu item carries its own copy of the entry's id under this key; the activation callback
// reads it back from there.
constexpr const char* kItemIdKey = "quolm-item-id";
// Bounds one blocking call, not a sequence: registering with the watcher makes three in a row, so
// it can hold the main loop for up to 9 seconds.
constexpr int kCallTimeoutMs = 3000;

// GDBus checks calls and property values against this description. A property added here needs a
// branch in on_get_property that returns exactly the declared type, and a method needs its
// arguments unpacked with the declared signature.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Copies the message before the error is freed. Clearing also sets the caller's pointer back to
// null, which GLib requires before the same variable is passed to another call. The fallback is
// used when the failing call set no error.
std::string take_error(GError*& error, std::string_view fallback) {
  std::string text = error ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

// One line for the exception being handled: a handler or callback failed, the caller goes on.
// Only inside a catch block.
void log_failure(std::string_view what) {
  try {
    // Rethrows the current exception to learn its type. With none being handled, this bare throw
    // would end the process through std::terminate.
    throw;
  } catch (const std::exception& e) {
    QUOLM_ERROR(kTarget, "tray: {} failed: {}", what, e.what());
  } catch (...) {
    QUOLM_ERROR(kTarget, "tray: {} failed", what);
  }
}

// An empty pixmap list, "a(iiay)".
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

class StatusNotifierImpl;

// A chosen menu item on its way to the handler.
struct MenuClick {
  // Not owned. It stays valid while the click waits, because the notifier's destructor removes the
  // idle sources still pending.
  StatusNotifierImpl* notifier;
  std::string item_id;
};

// The object's address is the user data of every callback registered in start(), so it must stay
// where it is for its whole life; copying is deleted for that reason.
class StatusNotifierImpl final : public StatusNotifier {
 public:
  explicit StatusNotifierImpl(NotifierOptions options) : options_(std::move(options)) {}
  ~StatusNotifierImpl() override;
  StatusNotifierImpl(const StatusNotifierImpl&) = delete;
  StatusNotifierImpl& operator=(const StatusNotifierImpl&) = delete;

  Result<void> start();
  const std::string& bus_name() const override { return bus_name_; }

 private:
  // GLib calls these from C code, which an exception must not unwind through. Code in them that
  // can throw therefore sits in a try block that logs the failure.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) noexcept;
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self) noexcept;
  static void on_menu_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self) noexcept;
  static gboolean run_menu_item(gpointer click) noexcept;
  static void free_click(gpointer click) noexcept;
  static void on_watcher_appeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self) noexcept;

  GVariant* icon_pixmaps() const;
  Result<void> register_with_watcher();

  NotifierOptions options_;
  // The session connection is shared within the process and can outlive this object. Dropping the
  // reference withdraws nothing, so the destructor undoes each registration explicitly.
  GRef<GDBusConnection> bus_;
  std::string bus_name_;
  // Unique bus name of the watcher last looked up; on_watcher_appeared compares against it to
  // avoid registering twice with the same one.
  std::string watcher_owner_;
  // Zero means not registered, here and for the watch below, so the destructor can tell how far
  // start() got.
  guint object_id_ = 0;
  guint watch_id_ = 0;
  // Set only after the bus has granted the name, so a name that was refused is not released.
  bool name_owned_ = false;
  GRef<DbusmenuServer> menu_server_;
  std::vector<SignalConnection> signals_;
  std::vector<guint> pending_clicks_;  // idle sources of menu clicks not handed over yet
};

// Also runs after a start() that failed half way, hence the checks before each step.
StatusNotifierImpl::~StatusNotifierImpl() {
  // Callbacks hold `this`: every registration goes before the members.
  signals_.clear();
  // Removing a source also runs free_click on its data, so a click still waiting is freed and its
  // handler is not called.
  for (const guint source : pending_clicks_) g_source_remove(source);
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  menu_server_.reset();
  if (bus_ && object_id_) g_dbus_connection_unregister_object(bus_.get(), object_id_);
  if (bus_ && name_owned_) {
    // Sent without a callback, so nothing waits for the reply. The name would otherwise stay owned
    // for as long as the shared connection lives.
    g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
  }
}

GVariant* StatusNotifierImpl::icon_pixmaps() const {
  const std::size_t pixels = std::size_t{options_.icon_width} * options_.icon_height;
  // The buffer must hold exactly four bytes per pixel: a 2 by 2 icon needs 16. Any other length,
  // or a zero side, gives an empty list, which keeps the loop below within the buffer.
  if (pixels == 0 || options_.icon_rgba.size() != pixels * 4) return no_pixmaps();
  // The item speaks ARGB32 in network byte order.
  std::vector<std::uint8_t> argb(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    // Moves alpha to the front: the RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30. Writing
    // single bytes gives the same order on any processor.
    argb[i * 4 + 0] = options_.icon_rgba[i * 4 + 3];
    argb[i * 4 + 1] = options_.icon_rgba[i * 4 + 0];
    argb[i * 4 + 2] = options_.icon_rgba[i * 4 + 1];
    argb[i * 4 + 3] = options_.icon_rgba[i * 4 + 2];
  }
  // The bytes are copied, so the local vector may go. Each new variant has a floating reference
  // that the next container takes over; the caller receives the outermost one.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* entry = g_variant_new("(ii@ay)", static_cast<gint32>(options_.icon_width),
                                  static_cast<gint32>(options_.icon_height), bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1);
}

// The order matters: object and menu are exported before the name is claimed, and the name before
// the watcher hears of it, so whoever follows the name finds something there. A failure returns at
// once and leaves the undoing to the destructor.
Result<void> StatusNotifierImpl::start() {
  GError* error = nullptr;
  bus_ = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus_) return fail(TrayCode::kNoBus, take_error(error, "no session bus"));

  static std::atomic<unsigned> counter{0};
  // The counter is shared by all notifiers of the process, so their names differ: process 4242
  // gets org.kde.StatusNotifierItem-4242-1 for the first and ends in 2 for the second.
  bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++counter);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (!node) return fail(TrayCode::kNotExported, take_error(error, "bad interface description"));
  // The null entry is the property setter; the description declares only readable properties.
  static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0], &vtable, this, nullptr,
                                                 &error);
  // The registration keeps its own reference to the interface. Releasing the node before the check
  // covers the failure path too.
  g_dbus_node_info_unref(node);
  if (!object_id_) return fail(TrayCode::kNotExported, take_error(error, "cannot export the tray item"));

  // The menu: one level, items in the given order.
  menu_server_ = GRef<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& entry : options_.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    // The copy belongs to the menu item and is freed with it by g_free.
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
    signals_.emplace_back(item, g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                                 G_CALLBACK(on_menu_activated), this));
    dbusmenu_menuitem_child_append(root, item);
    // The parent took its own reference when the child was appended, so the one from creation is
    // given up here. The root is handed to the menu server in the same way.
    g_object_unref(item);
  }
  dbusmenu_server_set_root(menu_server_.get(), root);
  g_object_unref(root);

  GVariant* reply = g_dbus_connection_call_sync(
      bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name_.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return fail(TrayCode::kNotExported, take_error(error, "cannot own the tray item's name"));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // 1 is the bus's reply for having become the primary owner. Any other reply fails the start,
  // since the watcher would be told a name that this call did not obtain.
  if (answer != 1) return fail(TrayCode::kNotExported, "cannot own the tray item's name");
  name_owned_ = true;

  // The first registration is made directly so that its failure becomes the result of start(). The
  // watch added next also reports a watcher that is already running, and on_watcher_appeared skips
  // it as known.
  if (auto registered = register_with_watcher(); !registered) return registered;
  // A panel that restarts brings a new watcher: register with it again.
  watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             on_watcher_appeared, nullptr, this, nullptr);
  return {};
}

// Finds the watcher, checks that a panel is listening, then announces the item. The error code
// tells a missing or refusing watcher from a missing host. Used by start() and again for each new
// watcher.
Result<void> StatusNotifierImpl::register_with_watcher() {
  GError* error = nullptr;
  GVariant* owner = g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kWatcherName),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                &error);
  if (!owner) return fail(TrayCode::kNoWatcher, take_error(error, "no StatusNotifierWatcher on the session bus"));
  const gchar* unique = nullptr;
  g_variant_get(owner, "(&s)", &unique);
  // The string is borrowed from the reply, so it is copied before the reply is released. It is
  // stored before the later steps, so a failure there is not retried until the watcher's owner
  // changes.
  watcher_owner_ = unique ? unique : "";
  g_variant_unref(owner);

  // A watcher without a host shows nothing: no notification area is there.
  GVariant* host = g_dbus_connection_call_sync(
      bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!host) return fail(TrayCode::kNoHost, take_error(error, "no notification-area host"));
  GVariant* value = nullptr;
  g_variant_get(host, "(v)", &value);
  // The property arrives as a variant of any type, and g_variant_get_boolean may only be called on
  // a boolean; another type counts as no host.
  const bool has_host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(host);
  if (!has_host) return fail(TrayCode::kNoHost, "no notification-area host");
  // Registered last: a watcher may call the item back at once, and every call before this one
  // blocks the main loop that answers it.
  GVariant* reply = g_dbus_connection_call_sync(bus_.get(), kWatcherName, kWatcherPath, kWatcherInterface,
                                                "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return fail(TrayCode::kNoWatcher, take_error(error, "the StatusNotifierWatcher refused the item"));
  g_variant_unref(reply);

  return {};
}

void StatusNotifierImpl::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                             gpointer self) noexcept {
  auto* notifier = static_cast<StatusNotifierImpl*>(self);
  try {
    // With ":1.20" stored, an appearance of ":1.20" is ignored while ":1.57" registers again. No
    // handler clears the stored name when a watcher vanishes; the bus does not reuse unique names,
    // so a successor always differs.
    if (!owner || notifier->watcher_owner_ == owner) return;
    if (auto again = notifier->register_with_watcher(); !again) {
      QUOLM_WARN(kTarget, "tray: cannot register with the new StatusNotifierWatcher: {}", again.error().message);
    }
  } catch (...) {
    log_failure("registering with the new StatusNotifierWatcher");
  }
}

void StatusNotifierImpl::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) noexcept {
  auto* notifier = static_cast<StatusNotifierImpl*>(self);
  // The method name and the coordinates are read now, because they belong to the invocation that
  // the answer below releases.
  const bool activate = std::string_view(method) == "Activate";
  gint32 x = 0, y = 0;
  if (activate) g_variant_get(parameters, "(ii)", &x, &y);
  // Every method is answered at once and exactly once; the answer releases `invocation`.
  // ContextMenu: the host shows the exported menu itself. SecondaryActivate, Scroll: unused.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!activate || !notifier->options_.on_activate) return;
  // After the answer: the handler may end the loop or take long.
  try {
    notifier->options_.on_activate(x, y);
  } catch (...) {
    log_failure("the click handler");
  }
}

// The returned variant passes to GDBus. Null is returned only together with an error, as GDBus
// demands of a getter.
GVariant* StatusNotifierImpl::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* property, GError** error, gpointer self) noexcept {
  auto* notifier = static_cast<StatusNotifierImpl*>(self);
  try {
    const std::string_view name = property;
    const auto& o = notifier->options_;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(o.id.c_str());
    if (name == "Title") return g_variant_new_string(o.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return notifier->icon_pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "", "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(o.item_is_menu);
    // The same path the menu server was created with in start(); the two must agree for a panel to
    // find the menu.
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  } catch (...) {
    log_failure(fmt::format("reading the property {}", property));
  }
  // Reached for an unknown name and also after a caught exception, so both look the same to the
  // reader of the property.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void StatusNotifierImpl::on_menu_activated(DbusmenuMenuitem* item, guint, gpointer self) noexcept {
  auto* notifier = static_cast<StatusNotifierImpl*>(self);
  try {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    // Without a handler nothing is queued, so run_menu_item can call it without testing it again.
    if (!id || !notifier->options_.on_menu_item) return;
    // The menu's Event call is answered first: an item that ends the program ("Quit") must not
    // leave its caller without a reply.
    notifier->pending_clicks_.reserve(notifier->pending_clicks_.size() + 1);
    // The click has an owner until the idle source takes it over. The room reserved above means
    // storing the source id cannot throw, so a queued source is not lost to the destructor.
    auto click = std::make_unique<MenuClick>(MenuClick{notifier, id});
    notifier->pending_clicks_.push_back(
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_menu_item, click.release(), free_click));
  } catch (...) {
    log_failure("the menu item");
  }
}

gboolean StatusNotifierImpl::run_menu_item(gpointer data) noexcept {
  auto* click = static_cast<MenuClick*>(data);
  StatusNotifierImpl* notifier = click->notifier;
  try {
    // Taken off the list before the handler runs: the handler may destroy the notifier, whose
    // destructor removes every source still listed and must not find the one now running.
    std::erase(notifier->pending_clicks_, g_source_get_id(g_main_current_source()));
    // The answer is on its way to the bus: the handler may end the process, it goes out first.
    g_dbus_connection_flush_sync(notifier->bus_.get(), nullptr, nullptr);
    notifier->options_.on_menu_item(click->item_id);
    // `notifier` may be gone here.
  } catch (...) {
    // Only the click is used here, not the notifier. It is still alive, since GLib frees it after
    // this function has returned.
    log_failure(fmt::format("the menu item {}", click->item_id));
  }
  // One click, one run: this ends the source, and GLib then calls free_click.
  return G_SOURCE_REMOVE;
}

// The single place that frees a queued click, whether it ran or was removed by the destructor.
void StatusNotifierImpl::free_click(gpointer data) noexcept { delete static_cast<MenuClick*>(data); }

}  // namespace

// The notifier is on the heap before start() hands out its address, and moving the pointer to the
// caller leaves that address unchanged. If starting fails, the destructor withdraws whatever was
// already registered, and the caller gets only the error.
Result<std::unique_ptr<StatusNotifier>> StatusNotifier::create(NotifierOptions options) {
  auto notifier = std::make_unique<StatusNotifierImpl>(std::move(options));
  if (auto started = notifier->start(); !started) return tl::unexpected(started.error());
  return std::unique_ptr<StatusNotifier>(std::move(notifier));
}

}  // namespace quolm::host
